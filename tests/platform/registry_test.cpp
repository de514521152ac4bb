/*
 * Checks the registry that platform::Registry keeps in a .reg text file: parsing, typed reads,
 * edits, and what a save writes back. One sample text is loaded in several encodings and compared
 * with a table by a shared helper, while the other tests build small files for a single rule.
 * Loading happens in the constructor, so a malformed file shows as an exception there. Edits stay
 * in the object's memory until Save, and an object already open on the same file sees them only
 * after Reload.
 */
#include "platform/registry.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/codepage.hpp"
#include "platform/fs.hpp"
#include "support/ScopedEnv.hpp"
#include "support/TempDir.hpp"

using platform::Registry;
using platform::RegistryError;
using platform::RegType;

namespace {

// Expects text with bare line feeds: a "\r\n" already there would come out as "\r\r\n".
std::string WithCrLf(const std::string& lText) {
  std::string out;
  for (char c : lText) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// "%SystemRoot%\Kestrow" as UTF-16LE with terminator, split over three lines.
const char* kSample = R"(Windows Registry Editor Version 5.00

; Orvane drivers, common key
[HKEY_LOCAL_MACHINE\SOFTWARE\ORVANE!\Drivers]
"Path"="C:\\Orvane\\"
"Kernel1"="Name=\"K;1\";IP=10.0.0.5;Port=9000"
"SecurityEnabled"=dword:00000001
   ; indented comment
@="default text"

[HKEY_LOCAL_MACHINE\SOFTWARE\ORVANE!\Drivers\Kestrow]
"Name"="Zażółć gęślą jaźń"
"LogPath"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,\
  74,00,25,00,5c,00,4b,00,65,00,73,00,74,00,72,00,6f,00,77,00,\
  00,00
"MsgExpirationTime"=dword:0000000a
"WarningMemoryUsage"=dword:FFFFFFFF
"Gone"="soon deleted"
"Binary"=hex:01,02,03
"Gone"=-
"Empty"=""

[HKEY_LOCAL_MACHINE\SOFTWARE\ORVANE!\Drivers\Kestrow\Port1]
"Port"=dword:00001f90

[HKEY_LOCAL_MACHINE\SOFTWARE\Old]
"X"="y"
[HKEY_LOCAL_MACHINE\SOFTWARE\Old\Sub]
"Z"="z"
[-HKEY_LOCAL_MACHINE\SOFTWARE\Old]
"Ignored"="after deletion"
)";

// One value to look up in the loaded sample. The type decides which of the last two fields is
// compared: dword for Dword, text for the string types; the other one is a filler.
struct Expected {
  const char* key;
  const char* name;
  RegType type;
  const char* text;
  uint32_t dword;
};

// The lookups also vary the spelling: the second row repeats the first in other case, the last one
// has a backslash at both ends, and the empty name reads the "@" default value. Numbers are
// hexadecimal in the file, so 00001f90 is 8080 and 0000000a is 10.
const Expected kExpected[] = {
    {"SOFTWARE\\ORVANE!\\Drivers", "Path", RegType::String, "C:\\Orvane\\", 0},
    {"software\\orvane!\\DRIVERS", "path", RegType::String, "C:\\Orvane\\", 0},
    {"SOFTWARE\\ORVANE!\\Drivers", "Kernel1", RegType::String, "Name=\"K;1\";IP=10.0.0.5;Port=9000", 0},
    {"SOFTWARE\\ORVANE!\\Drivers", "SecurityEnabled", RegType::Dword, "", 1},
    {"SOFTWARE\\ORVANE!\\Drivers", "", RegType::String, "default text", 0},
    {"SOFTWARE\\ORVANE!\\Drivers\\Kestrow", "Name", RegType::String, "Zażółć gęślą jaźń", 0},
    {"SOFTWARE\\ORVANE!\\Drivers\\Kestrow", "LogPath", RegType::ExpandString, "%SystemRoot%\\Kestrow", 0},
    {"SOFTWARE\\ORVANE!\\Drivers\\Kestrow", "MsgExpirationTime", RegType::Dword, "", 10},
    {"SOFTWARE\\ORVANE!\\Drivers\\Kestrow", "warningmemoryusage", RegType::Dword, "", 0xFFFFFFFFu},
    {"SOFTWARE\\ORVANE!\\Drivers\\Kestrow", "Empty", RegType::String, "", 0},
    {"\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow\\Port1\\", "Port", RegType::Dword, "", 8080},
};

void ExpectSample(const Registry& lReg) {
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(std::string(e.key) + " / " + e.name);
    const auto value = lReg.GetValue(e.key, e.name);
    // Checked first because the typed reads below throw for a missing value. The ASSERT leaves
    // only this helper; the calling test goes on.
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->type, e.type);
    if (e.type == RegType::Dword) {
      EXPECT_EQ(lReg.ReadDword(e.key, e.name), e.dword);
    } else {
      EXPECT_EQ(lReg.ReadString(e.key, e.name), e.text);
    }
  }
  const std::string driver = "SOFTWARE\\ORVANE!\\Drivers\\Kestrow";
  // The later "Gone"=- line removes the value set earlier in the same section.
  EXPECT_FALSE(lReg.ValueExists(driver, "Gone"));
  EXPECT_TRUE(lReg.ValueExists(driver, "Binary"));
  // Untyped hex data is kept and counts as existing, but GetValue has no typed form to return for
  // it.
  EXPECT_FALSE(lReg.GetValue(driver, "Binary").has_value());
  // A section with a minus removes the key and its subkeys, and the value line after it must not
  // bring the key back.
  EXPECT_FALSE(lReg.KeyExists("SOFTWARE\\Old"));
  EXPECT_FALSE(lReg.KeyExists("SOFTWARE\\Old\\Sub"));
  EXPECT_TRUE(lReg.KeyExists("software\\orvane!\\drivers\\kestrow\\PORT1"));
  EXPECT_EQ(lReg.SubKeyNames("SOFTWARE"), std::vector<std::string>{"ORVANE!"});
  EXPECT_EQ(lReg.ValueNames(driver), (std::vector<std::string>{"Name", "LogPath", "MsgExpirationTime",
                                                               "WarningMemoryUsage", "Binary", "Empty"}));
}

}  // namespace

TEST(Registry, ReadsExportWithLfCrLfAndBom) {
  TTempDir dir;
  const std::string variants[] = {kSample, WithCrLf(kSample), "\xEF\xBB\xBF" + WithCrLf(kSample)};
  for (const std::string& text : variants) {
    WriteText(dir.File("r.reg"), text);
    Registry reg(dir.File("r.reg"));
    ExpectSample(reg);
  }
}

TEST(Registry, ReadsUtf16LeExportOfRegedit) {
  TTempDir dir;
  WriteText(dir.File("r.reg"), "\xFF\xFE" + platform::Utf8ToUtf16Le(WithCrLf(kSample)));
  Registry reg(dir.File("r.reg"));
  ExpectSample(reg);
}

TEST(Registry, ParentOfListedKeyExists) {
  TTempDir dir;
  // Only A\B\C, A\B\D and A! have sections; A and A\B exist merely as parents.
  WriteText(dir.File("r.reg"),
            "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\A\\B\\C]\n\"v\"=\"1\"\n"
            "[HKEY_LOCAL_MACHINE\\A\\B\\D]\n[HKEY_LOCAL_MACHINE\\A!]\n");
  Registry reg(dir.File("r.reg"));
  EXPECT_TRUE(reg.KeyExists("A"));
  EXPECT_TRUE(reg.KeyExists("a\\b"));
  EXPECT_FALSE(reg.KeyExists("A\\B\\C\\X"));
  EXPECT_FALSE(
      reg.KeyExists("A\\"
                    "Bx"));
  EXPECT_EQ(reg.SubKeyNames("A\\B"), (std::vector<std::string>{"C", "D"}));
  EXPECT_EQ(reg.SubKeyNames(""), (std::vector<std::string>{"A", "A!"}));
  // Deleting A takes the whole tree below it, but A! is a key of its own and has to stay. "!"
  // sorts before the backslash, so among paths ordered by character code A! falls between A and
  // A\B, where a range delete could catch it.
  EXPECT_TRUE(reg.DeleteKey("a"));
  EXPECT_FALSE(reg.KeyExists("A\\B\\C"));
  EXPECT_TRUE(reg.KeyExists("A!"));
}

TEST(Registry, ExportOf32BitViewLoadsUnderSoftware) {
  TTempDir dir;
  // WOW6432Node is dropped from the path on loading, but only as a whole name: WOW6432NodeX is an
  // ordinary key.
  WriteText(dir.File("r.reg"),
            "Windows Registry Editor Version "
            "5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\ORVANE!\\Drivers]\n"
            "\"Path\"=\"C:\\\\x\"\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432NodeX]\n");
  Registry reg(dir.File("r.reg"));
  EXPECT_EQ(reg.ReadString("SOFTWARE\\ORVANE!\\Drivers", "Path"), "C:\\x");
  EXPECT_FALSE(reg.KeyExists("SOFTWARE\\WOW6432Node"));
  EXPECT_EQ(reg.SubKeyNames("SOFTWARE"), (std::vector<std::string>{"ORVANE!", "WOW6432NodeX"}));

  // Saved, the keys go back into the 32-bit view, new ones included; keys
  // outside SOFTWARE are not redirected.
  reg.WriteDword("SOFTWARE\\ORVANE!\\Drivers\\Kestrow", "LogSave", 1);
  reg.WriteDword("SYSTEM\\Services", "T", 7);
  reg.Save();
  const std::string saved = *platform::ReadWholeFile(dir.File("r.reg"));
  // The redirection holds for the whole file: WOW6432NodeX was read from directly under SOFTWARE,
  // yet it is saved below the node. The closing bracket in each text makes it match the full
  // section name and not a longer path.
  for (const char* key :
       {"SOFTWARE\\WOW6432Node\\ORVANE!\\Drivers]", "SOFTWARE\\WOW6432Node\\ORVANE!\\Drivers\\Kestrow]",
        "SOFTWARE\\WOW6432Node\\WOW6432NodeX]", "[HKEY_LOCAL_MACHINE\\SYSTEM\\Services]"}) {
    EXPECT_NE(saved.find(key), std::string::npos) << key << "\n" << saved;
  }
  // The node would stand between the two names, so a hit here means a key was saved outside the
  // 32-bit view.
  EXPECT_EQ(saved.find("SOFTWARE\\ORVANE!"), std::string::npos) << saved;
  Registry reloaded(dir.File("r.reg"));
  EXPECT_EQ(reloaded.ReadDword("SOFTWARE\\ORVANE!\\Drivers\\Kestrow", "LogSave"), 1u);
  EXPECT_EQ(reloaded.ReadString("SOFTWARE\\ORVANE!\\Drivers", "Path"), "C:\\x");
}

TEST(Registry, TypedReadsFailOnWrongTypeOrMissingValue) {
  TTempDir dir;
  WriteText(dir.File("r.reg"), kSample);
  Registry reg(dir.File("r.reg"));
  const std::string common = "SOFTWARE\\ORVANE!\\Drivers";
  const std::string driver = common + "\\Kestrow";
  EXPECT_THROW(reg.ReadDword(common, "Path"), RegistryError);
  EXPECT_THROW(reg.ReadBool(driver, "LogPath"), RegistryError);
  EXPECT_THROW(reg.ReadString(common, "SecurityEnabled"), RegistryError);
  EXPECT_THROW(reg.ReadString(driver, "Binary"), RegistryError);
  EXPECT_THROW(reg.ReadDword(driver, "Binary"), RegistryError);
  EXPECT_THROW(reg.ReadString(driver, "Missing"), RegistryError);
  EXPECT_THROW(reg.ReadDword("SOFTWARE\\Nowhere", "Port"), RegistryError);
  EXPECT_TRUE(reg.ReadBool(common, "SecurityEnabled"));
}

TEST(Registry, MalformedFilesRaise) {
  const char* kHeader = "Windows Registry Editor Version 5.00\n";
  // Each text has one fault: a header of another format, a value before any key, nine digits for a
  // 32-bit number, a letter that is not hexadecimal, a missing closing quote, a continuation with
  // nothing after it, a byte of one digit, an unknown type, another root key, and a line that is
  // neither key nor value.
  const std::string cases[] = {
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n",
      std::string(kHeader) + "\"v\"=\"outside a key\"\n",
      std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=dword:123456789\n",
      std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=dword:12g4\n",
      std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"unterminated\n",
      std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=hex(2):41,00,\\\n",
      std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=hex(2):4,00\n",
      std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=qword:1\n",
      std::string(kHeader) + "[HKEY_CURRENT_USER\\A]\n",
      std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\A]\nstray text\n",
  };
  TTempDir dir;
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    WriteText(dir.File("bad.reg"), text);
    EXPECT_THROW(Registry reg(dir.File("bad.reg")), RegistryError);
  }
}

TEST(Registry, MissingFileIsEmptyRegistry) {
  TTempDir dir;
  Registry reg(dir.File("none.reg"));
  EXPECT_FALSE(reg.KeyExists("SOFTWARE"));
  EXPECT_TRUE(reg.SubKeyNames("").empty());
}

TEST(Registry, SaveAndReloadKeepEverything) {
  TTempDir dir;
  const std::string file = dir.File("saved.reg");
  WriteText(file, kSample);
  const std::string key = "SOFTWARE\\ORVANE!\\Drivers\\Kestrow\\Port2";
  // Saved as UTF-16LE hex, one x is "78,00,", six characters, so this run alone needs 720 and
  // forces the value over many lines.
  const std::string longText(120, 'x');
  // Escaping puts the final backslash right before the closing quote, where a reader could take
  // the two for an escaped quote.
  const std::string tricky = "quote \" backslash \\ end\\";
  // The line break must not split a quoted string in the file, or the reload would fail on a
  // missing closing quote.
  const std::string multiLine = "first\r\nsecond";
  {
    Registry reg(file);
    reg.CreateKey("SOFTWARE\\New\\Deep");
    reg.WriteString(key, "PortName", tricky);
    reg.WriteString(key, "Notes", multiLine);
    reg.WriteExpandString(key, "Dir", "%TEMP%\\" + longText + "\\ąę");
    reg.WriteDword(key, "Port", 8081);
    reg.WriteDword(key, "port", 8082);  // same value, other case
    reg.WriteString(key, "Temp", "t");
    EXPECT_TRUE(reg.DeleteValue(key, "TEMP"));
    EXPECT_FALSE(reg.DeleteValue(key, "Temp"));
    EXPECT_TRUE(reg.DeleteKey("SOFTWARE\\ORVANE!\\Drivers\\Kestrow\\Port1"));
    reg.Save();
  }
  EXPECT_FALSE(dir.HasTempFile());
  const std::string saved = *platform::ReadWholeFile(file);
  EXPECT_EQ(saved.rfind("Windows Registry Editor Version 5.00\r\n", 0), 0u);
  // Expandable strings are written as UTF-16LE bytes: 25,00 is "%" and 54,00 is "T", the start of
  // %TEMP%.
  EXPECT_NE(saved.find("\"Dir\"=hex(2):25,00,54,00"), std::string::npos);
  // Walks the file from one line end to the next; a line may hold at most 80 bytes without its CR
  // LF.
  for (size_t start = 0, end; (end = saved.find("\r\n", start)) != std::string::npos; start = end + 2) {
    EXPECT_LE(end - start, 80u) << saved.substr(start, end - start);
  }

  Registry reg(file);
  EXPECT_TRUE(reg.KeyExists("SOFTWARE\\New\\Deep"));
  EXPECT_FALSE(reg.KeyExists("SOFTWARE\\ORVANE!\\Drivers\\Kestrow\\Port1"));
  EXPECT_EQ(reg.ReadString(key, "PortName"), tricky);
  EXPECT_EQ(reg.ReadString(key, "Notes"), multiLine);
  EXPECT_EQ(reg.GetValue(key, "Dir")->type, RegType::ExpandString);
  EXPECT_EQ(reg.ReadString(key, "Dir"), "%TEMP%\\" + longText + "\\ąę");
  EXPECT_EQ(reg.ReadDword(key, "Port"), 8082u);
  // The two writes under "Port" and "port" left a single value, with the first spelling and the
  // second number, and the deleted "Temp" is gone.
  EXPECT_EQ(reg.ValueNames(key), (std::vector<std::string>{"PortName", "Notes", "Dir", "Port"}));
  EXPECT_TRUE(reg.ValueExists("SOFTWARE\\ORVANE!\\Drivers\\Kestrow", "Binary"));
  EXPECT_EQ(reg.ReadString("SOFTWARE\\ORVANE!\\Drivers\\Kestrow", "Name"), "Zażółć gęślą jaźń");
  EXPECT_EQ(reg.ReadString("SOFTWARE\\ORVANE!\\Drivers", ""), "default text");

  // A second save of the reloaded registry writes the same text.
  reg.Save();
  EXPECT_EQ(*platform::ReadWholeFile(file), saved);
}

// A save writes hex data without blanks, so a type tag written with blanks
// before its ":" must read as the same type already when loaded.
TEST(Registry, HexTypeWithBlanksBeforeColonKeepsItsTypeOverSave) {
  TTempDir dir;
  const std::string file = dir.File("blank.reg");
  WriteText(file,
            "Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\A]\r\n"
            "\"Dir\"=hex(2)  :25,00,54,00,25,00,00,00\r\n"
            "\"Text\"=HEX(1)\t:41,00,00,00\r\n"
            "\"Multi\"=hex(7) :41,00,00,00,00,00\r\n");
  // The first pass reads the blanks as written and saves; the second reads the file that save
  // produced, so both must give the same types.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "as written" : "after a save");
    Registry reg(file);
    ASSERT_TRUE(reg.GetValue("A", "Dir").has_value());
    EXPECT_EQ(reg.GetValue("A", "Dir")->type, RegType::ExpandString);
    EXPECT_EQ(reg.ReadString("A", "Dir"), "%T%");
    ASSERT_TRUE(reg.GetValue("A", "Text").has_value());
    EXPECT_EQ(reg.GetValue("A", "Text")->type, RegType::String);
    EXPECT_EQ(reg.ReadString("A", "Text"), "A");
    // "Multi" is another type without a typed read: it is kept through the save, but GetValue
    // returns nothing.
    EXPECT_TRUE(reg.ValueExists("A", "Multi"));
    EXPECT_FALSE(reg.GetValue("A", "Multi").has_value());
    reg.Save();
  }
}

TEST(Registry, SaveKeepsTheEncodingOfTheFile) {
  TTempDir dir;
  const std::string file = dir.File("enc.reg");
  const std::string key = "SOFTWARE\\ORVANE!\\Drivers\\Kestrow\\Port1";
  struct Case {
    std::string prefix;  // what the file starts with before the header
    bool utf16;
  };
  const Case cases[] = {{"\xFF\xFE", true}, {"\xEF\xBB\xBF", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf16 ? "UTF-16LE" : c.prefix.empty() ? "UTF-8" : "UTF-8 with BOM");
    const std::string text = WithCrLf(kSample);
    // The prefix holds raw bytes, so it is joined after the conversion; converted with the text,
    // FF FE would no longer be a byte order mark.
    WriteText(file, c.prefix + (c.utf16 ? platform::Utf8ToUtf16Le(text) : text));
    {
      Registry reg(file);
      reg.WriteString(key, "PortName", "Wejście");
      reg.Save();
    }
    const std::string saved = *platform::ReadWholeFile(file);
    ASSERT_EQ(saved.rfind(c.prefix, 0), 0u);
    const std::string header = "Windows Registry Editor Version 5.00\r\n";
    const std::string body = saved.substr(c.prefix.size());
    // Where no mark is expected, this is the check that shows none was added.
    EXPECT_EQ(body.rfind(c.utf16 ? platform::Utf8ToUtf16Le(header) : header, 0), 0u);
    Registry reloaded(file);
    EXPECT_EQ(reloaded.ReadString(key, "PortName"), "Wejście");
    ExpectSample(reloaded);
  }
  // A file that did not exist is written as UTF-8 without BOM.
  const std::string fresh = dir.File("fresh.reg");
  Registry reg(fresh);
  reg.WriteDword("SOFTWARE\\K", "V", 1);
  reg.Save();
  EXPECT_EQ(platform::ReadWholeFile(fresh)->rfind("Windows Registry Editor Version 5.00\r\n", 0), 0u);
}

TEST(Registry, ReloadSeesOtherWriter) {
  TTempDir dir;
  const std::string file = dir.File("shared.reg");
  Registry reader(file);
  Registry writer(file);
  writer.WriteDword("SOFTWARE\\K", "V", 5);
  writer.Save();
  EXPECT_FALSE(reader.KeyExists("SOFTWARE\\K"));
  reader.Reload();
  EXPECT_EQ(reader.ReadDword("SOFTWARE\\K", "V"), 5u);
}

TEST(Registry, ResolvePath) {
  // An explicit path wins over ORVANE_REGISTRY, and that over the built-in default. The variable
  // starts out unset here so that the caller's environment cannot decide the first check.
  TScopedEnv lEnv("ORVANE_REGISTRY", std::nullopt);
  EXPECT_EQ(platform::ResolveRegistryPath(""), "/etc/orvane/registry.reg");
  lEnv.Set("/tmp/env.reg");
  EXPECT_EQ(platform::ResolveRegistryPath(""), "/tmp/env.reg");
  EXPECT_EQ(platform::ResolveRegistryPath("/tmp/explicit.reg"), "/tmp/explicit.reg");
}
