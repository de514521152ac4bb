/*
 * Events reported under a registered source are appended to a file as one JSON object per line,
 * and the tests read that file back. Messages are registered first, then looked up by id, with the
 * insertion text put in place of %1 in both languages. The environment variable names the file and
 * is consulted at each report, so clearing it midway stops the writing.
 */
#include "platform/eventlog.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/fs.hpp"
#include "support/ScopedEnv.hpp"
#include "support/TempDir.hpp"

using platform::EventType;

namespace {

// Only the first text of id 3 ends in a line break, which shows that each text is used exactly as
// registered.
const platform::EventMessage kMessages[] = {
    {1, "Service started", "Uruchomiono usługę"},
    {3, "Error while starting: %1\r\n", "Wystąpił błąd w trakcie uruchamiania usługi: %1"},
};

std::vector<std::string> Lines(const std::string& lText) {
  std::vector<std::string> lines;
  std::istringstream in(lText);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

TEST(EventLog, WritesOneEscapedJsonLinePerEntry) {
  TTempDir dir;
  const std::string file = dir.File("events.jsonl");
  TScopedEnv lEventLog("ORVANE_EVENTLOG", file);
  platform::RegisterEventMessages("KestrowPlatformTest", kMessages, 2);

  // Quotes, backslashes and a line break all need escaping in JSON; an unescaped break would also
  // split the entry over two lines.
  const std::string insertion = "Exception - \"quoted\" C:\\dir\nsecond line";
  platform::ReportEvent("KestrowPlatformTest", 1, EventType::Success);
  platform::ReportEvent("KestrowPlatformTest", 3, EventType::Error, insertion);
  platform::ReportEvent("KestrowPlatformTest", 9, EventType::Warning, "x");
  platform::ReportEvent("KestrowPlatformTest", 1, EventType::Information, "bad \xFF byte");
  lEventLog.Set(std::nullopt);
  platform::ReportEvent("KestrowPlatformTest", 1, EventType::Success);  // syslog only

  const auto lines = Lines(*platform::ReadWholeFile(file));
  // Five events were reported, but the last came after the variable was cleared.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], R"({"id":1,"type":"success","text":"Service started","text_pl":"Uruchomiono usługę"})");

  const auto error = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(error["id"], 3);
  EXPECT_EQ(error["type"], "error");
  EXPECT_EQ(error["text"], "Error while starting: " + insertion + "\r\n");
  EXPECT_EQ(error["text_pl"], "Wystąpił błąd w trakcie uruchamiania usługi: " + insertion);
  // The raw line is searched as well, because parsing would undo the escapes.
  EXPECT_NE(lines[1].find(R"(\"quoted\" C:\\dir\nsecond line\r\n")"), std::string::npos) << lines[1];

  const auto unknown = nlohmann::json::parse(lines[2]);
  EXPECT_EQ(unknown["type"], "warning");
  // An id that was not registered still yields a readable text made of the id and the insertion.
  EXPECT_EQ(unknown["text"], "Event ID 9: x");

  const auto invalid = nlohmann::json::parse(lines[3]);
  EXPECT_EQ(invalid["type"], "information");
  // Message 1 has no %1, so the insertion does not appear, and its invalid byte must not spoil the
  // JSON.
  EXPECT_EQ(invalid["text"], "Service started");
}
