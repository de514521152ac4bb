#include <gtest/gtest.h>

#include "settings/KeyValue_Code.hpp"

namespace {

struct KeyValueCase {
  const char* key;
  const char* text;
  const char* expected;
};

void PrintTo(const KeyValueCase& c, std::ostream* os) { *os << c.key << " in " << c.text; }

class KeyValueRule : public ::testing::TestWithParam<KeyValueCase> {};

TEST_P(KeyValueRule, ExtractsValue) {
  const auto& c = GetParam();
  EXPECT_EQ(GetKeyValue(c.key, c.text), c.expected) << "key " << c.key << " in " << c.text;
}

INSTANTIATE_TEST_SUITE_P(Table, KeyValueRule,
                         ::testing::Values(KeyValueCase{"Name", "Name=K1;IP=10.0.0.5;Port=9000", "K1"},
                                           KeyValueCase{"IP", "Name=K1;IP=10.0.0.5;Port=9000", "10.0.0.5"},
                                           KeyValueCase{"Port", "Name=K1;IP=10.0.0.5;Port=9000", "9000"},
                                           // Quotes allow ';' and '=' inside a value and are removed from it.
                                           KeyValueCase{"Name", "Name=\"K;1\";IP=h;Port=1", "K;1"},
                                           KeyValueCase{"IP", "Name=\"K;1\";IP=h;Port=1", "h"},
                                           KeyValueCase{"Port", "Name=\"a=b;c\";Port=77", "77"},
                                           KeyValueCase{"Name", "Name=\"a=b;c\";Port=77", "a=b;c"},
                                           // Keys match without regard to case and surrounding blanks.
                                           KeyValueCase{"IP", "name=K1; ip = host ;PORT=5", "host"},
                                           KeyValueCase{"port", "name=K1; ip = host ;PORT=5", "5"},
                                           KeyValueCase{" Name ", "NAME=x", "x"},
                                           // A repeated key contributes both values, run together.
                                           KeyValueCase{"Code", "Code=AB;Code=CD", "ABCD"},
                                           // Missing key, empty value, empty text.
                                           KeyValueCase{"Port", "Name=K1;IP=10.0.0.5", ""},
                                           KeyValueCase{"Name", "Name=;IP=x", ""},
                                           KeyValueCase{"Name", "", ""},
                                           // A key that only starts like the wanted one does not match.
                                           KeyValueCase{"IP", "IPX=1;IP=2", "2"},
                                           // A second '=' outside quotes belongs to the value.
                                           KeyValueCase{"Code", "Code=a=b;Multimedia=1", "a=b"},
                                           KeyValueCase{"Multimedia", "Code=FIRE;Multimedia=1", "1"}),
                         [](const auto& lInfo) { return std::to_string(lInfo.index); });

}  // namespace
