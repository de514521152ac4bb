// Registry export files: whatever loads must save and load again to the same
// keys and values.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "FuzzSupport.hpp"
#include "platform/codepage.hpp"
#include "platform/fs.hpp"
#include "platform/registry.hpp"

namespace {

struct TSeen {
  std::map<std::string, std::string> Entries;  // lower-case key path -> its values, described
};

std::string Lower(std::string lText) {
  for (char& c : lText)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lText;
}

// A string with a line break is saved as UTF-16 hex data, so bytes that are
// not UTF-8 in it come back as "?" and a NUL ends it (reported apart);
// compare it as saved.
std::string AsSavedInHex(const std::string& lText) {
  if (lText.find('\r') == std::string::npos) return lText;
  std::string lSaved = platform::Utf16LeToUtf8(platform::Utf8ToUtf16Le(lText));
  return lSaved.substr(0, lSaved.find('\0'));
}

std::string Describe(const std::optional<platform::RegValue>& lValue) {
  if (!lValue) return "other";
  switch (lValue->type) {
    case platform::RegType::String: return "sz:" + AsSavedInHex(lValue->text);
    case platform::RegType::ExpandString: return "expand:" + lValue->text;
    case platform::RegType::Dword: return "dword:" + std::to_string(lValue->dword);
  }
  return "?";
}

// Walks the tree as a reader of the registry sees it. An empty key name
// (two separators in a row) cannot be walked into by name, so it stops there.
void Walk(const platform::Registry& lRegistry, const std::string& lKey, int lDepth, TSeen& pSeen) {
  std::string lEntry = lRegistry.KeyExists(lKey) ? "key;" : "nokey;";
  for (const std::string& lName : lRegistry.ValueNames(lKey))
    lEntry += "[" + Lower(lName) + "]=" + Describe(lRegistry.GetValue(lKey, lName)) + ";";
  const auto lChildren = lRegistry.SubKeyNames(lKey);
  for (const std::string& lChild : lChildren) lEntry += "<" + Lower(lChild) + ">";
  pSeen.Entries[Lower(lKey)] = lEntry;
  if (lDepth > 32) return;
  for (const std::string& lChild : lChildren) {
    if (lChild.empty()) continue;
    Walk(lRegistry, lKey.empty() ? lChild : lKey + "\\" + lChild, lDepth + 1, pSeen);
  }
}

std::string Printable(const std::string& lText) {
  std::string lOut;
  for (unsigned char c : lText) {
    if (c >= 32 && c < 127) {
      lOut += static_cast<char>(c);
    } else {
      char lHex[8];
      std::snprintf(lHex, sizeof lHex, "\\x%02X", c);
      lOut += lHex;
    }
  }
  return lOut;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* lData, size_t lSize) {
  static const std::filesystem::path sDir = fuzz::ScratchDirectory("registry");
  const std::string lFirst = (sDir / "first.reg").string();
  const std::string lSecond = (sDir / "second.reg").string();
  const std::string lText(reinterpret_cast<const char*>(lData), lSize);
  platform::WriteFileDurable(lFirst, lText);
  platform::WriteFileDurable(lSecond, lText);

  std::optional<platform::Registry> lLoaded;
  try {
    lLoaded.emplace(lFirst);
  } catch (const platform::RegistryError&) {
    return 0;  // malformed files are refused with RegistryError, nothing else
  }
  TSeen lBefore;
  Walk(*lLoaded, "", 0, lBefore);

  // The copy is saved over itself, in the encoding it came in, and read again.
  platform::Registry lCopy(lSecond);
  lCopy.Save();
  std::optional<platform::Registry> lReloaded;
  try {
    lReloaded.emplace(lSecond);
  } catch (const platform::RegistryError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    fuzz::Fail("a saved registry does not load again");
  }
  TSeen lAfter;
  Walk(*lReloaded, "", 0, lAfter);
  if (lBefore.Entries != lAfter.Entries) {
    for (const auto& [k, v] : lBefore.Entries) {
      auto it = lAfter.Entries.find(k);
      if (it == lAfter.Entries.end() || it->second != v)
        std::fprintf(stderr, "before [%s] %s\nafter  %s\n", Printable(k).c_str(), Printable(v).c_str(),
                     it == lAfter.Entries.end() ? "(missing)" : Printable(it->second).c_str());
    }
    fuzz::Fail("keys or values changed by a save");
  }
  return 0;
}
