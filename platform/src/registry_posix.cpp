#include "platform/registry.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/codepage.hpp"
#include "platform/fs.hpp"

namespace platform {

namespace {

constexpr const char* kHeader = "Windows Registry Editor Version 5.00";
constexpr const char* kRootName = "HKEY_LOCAL_MACHINE";

std::string Lower(std::string lText) {
  for (char& c : lText) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lText;
}

bool EqualNoCase(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

std::string Trim(const std::string& lText) {
  const size_t first = lText.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const size_t last = lText.find_last_not_of(" \t");
  return lText.substr(first, last - first + 1);
}

// Key paths are kept without leading or trailing separators.
std::string NormalizeKey(const std::string& lKey) {
  const size_t first = lKey.find_first_not_of('\\');
  if (first == std::string::npos) return {};
  const size_t last = lKey.find_last_not_of('\\');
  return lKey.substr(first, last - first + 1);
}

enum class Kind { String, ExpandString, Dword, Other };

// Encoding of the file as loaded; a save keeps it, so that a file exported by
// regedit (UTF-16LE with BOM) can still be imported by regedit afterwards.
enum class FileEncoding { Utf8, Utf8Bom, Utf16Le };

FileEncoding DetectEncoding(const std::string& lRaw) {
  if (lRaw.size() >= 2 && static_cast<unsigned char>(lRaw[0]) == 0xFF &&
      static_cast<unsigned char>(lRaw[1]) == 0xFE) {
    return FileEncoding::Utf16Le;
  }
  if (lRaw.size() >= 3 && lRaw.compare(0, 3, "\xEF\xBB\xBF") == 0) return FileEncoding::Utf8Bom;
  return FileEncoding::Utf8;
}

struct Value {
  std::string name;  // empty for the default value "@"
  Kind kind = Kind::String;
  std::string text;  // String/ExpandString: UTF-8; Other: the data as written after "="
  uint32_t dword = 0;
};

struct Key {
  std::string path;  // as first written
  std::vector<Value> values;

  Value* Find(const std::string& lName) {
    for (Value& v : values) {
      if (EqualNoCase(v.name, lName)) return &v;
    }
    return nullptr;
  }
};

using KeyMap = std::map<std::string, Key>;  // by lower-case path

std::string KeyError(const std::string& lKey, const std::string& lName, const std::string& lWhat) {
  return "Registry value " + std::string(kRootName) + "\\" + lKey + "\\" + (lName.empty() ? "@" : lName) + " " + lWhat;
}

// ---- reading ---------------------------------------------------------------

// The driver is a 32-bit program: a 64-bit regedit exports its keys under
// SOFTWARE\WOW6432Node, which is the SOFTWARE the driver sees.
constexpr const char* k32BitViewNode = "\\WOW6432Node";

std::string Drop32BitViewNode(const std::string& lPath, bool& pDropped) {
  const std::string node = "software\\wow6432node";
  const std::string lower = Lower(lPath);
  if (lower.rfind(node, 0) != 0 || (lower.size() > node.size() && lower[node.size()] != '\\')) return lPath;
  pDropped = true;
  return lPath.substr(0, 8) + lPath.substr(node.size());
}

// Path as written to the file: keys below SOFTWARE go back under
// SOFTWARE\WOW6432Node when the file came from the 32-bit view, so that
// regedit on a 64-bit machine imports them where the driver reads them.
std::string FilePath(const std::string& lPath, bool l32BitView) {
  if (!l32BitView || Lower(lPath).rfind("software\\", 0) != 0) return lPath;
  return lPath.substr(0, 8) + k32BitViewNode + lPath.substr(8);
}

class Parser {
 public:
  Parser(const std::string& lFileName, KeyMap& pKeys) : fFileName(lFileName), fKeys(pKeys) {}

  // Whether a key was listed under SOFTWARE\WOW6432Node.
  bool Saw32BitView() const { return f32BitView; }

  void Parse(const std::string& lRaw) {
    SplitLines(Decode(lRaw));
    size_t i = 0;
    while (i < fLines.size() && Trim(fLines[i]).empty()) ++i;
    if (i == fLines.size()) return;  // empty file: empty registry
    if (Trim(fLines[i]) != kHeader) Fail(i, "missing header \"" + std::string(kHeader) + "\"");
    for (++i; i < fLines.size(); ++i) {
      const std::string line = Trim(fLines[i]);
      if (line.empty() || line[0] == ';') continue;
      if (line[0] == '[') {
        KeyLine(i, line);
      } else if (line[0] == '"' || line[0] == '@') {
        i = ValueLine(i, line);
      } else {
        Fail(i, "unexpected text");
      }
    }
  }

 private:
  [[noreturn]] void Fail(size_t lLine, const std::string& lWhat) const {
    throw RegistryError("Registry file " + fFileName + ", line " + std::to_string(lLine + 1) + ": " + lWhat);
  }

  static std::string Decode(const std::string& lRaw) {
    switch (DetectEncoding(lRaw)) {
      case FileEncoding::Utf16Le: return Utf16LeToUtf8(lRaw.substr(2));
      case FileEncoding::Utf8Bom: return lRaw.substr(3);
      case FileEncoding::Utf8: break;
    }
    return lRaw;
  }

  void SplitLines(const std::string& lText) {
    size_t start = 0;
    while (start <= lText.size()) {
      size_t end = lText.find('\n', start);
      if (end == std::string::npos) end = lText.size();
      std::string line = lText.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      fLines.push_back(std::move(line));
      start = end + 1;
    }
  }

  void KeyLine(size_t lIndex, const std::string& lLine) {
    const size_t close = lLine.rfind(']');
    if (close == std::string::npos || Trim(lLine.substr(close + 1)) != "") Fail(lIndex, "malformed key line");
    std::string path = lLine.substr(1, close - 1);
    const bool remove = !path.empty() && path[0] == '-';
    if (remove) path.erase(0, 1);
    const std::string root = path.substr(0, path.find('\\'));
    if (!EqualNoCase(root, kRootName) && !EqualNoCase(root, "HKLM")) {
      Fail(lIndex, "only keys under " + std::string(kRootName) + " are supported");
    }
    path = Drop32BitViewNode(NormalizeKey(path.substr(root.size())), f32BitView);
    if (remove) {
      const std::string lower = Lower(path);
      for (auto it = fKeys.begin(); it != fKeys.end();) {
        if (it->first == lower || it->first.rfind(lower + "\\", 0) == 0) {
          it = fKeys.erase(it);
        } else {
          ++it;
        }
      }
      fCurrent = nullptr;  // values under a deleted key are ignored
      fAfterDeletion = true;
      return;
    }
    if (path.empty()) Fail(lIndex, "values directly under the root key are not supported");
    auto [it, inserted] = fKeys.try_emplace(Lower(path));
    if (inserted) it->second.path = path;
    fCurrent = &it->second;
    fAfterDeletion = false;
  }

  // Quoted text starting at lLine[pPos] == '"'; leaves pPos after the closing quote.
  std::string Quoted(size_t lIndex, const std::string& lLine, size_t& pPos) const {
    std::string out;
    for (size_t i = pPos + 1; i < lLine.size(); ++i) {
      const char c = lLine[i];
      if (c == '\\' && i + 1 < lLine.size() && (lLine[i + 1] == '\\' || lLine[i + 1] == '"')) {
        out += lLine[++i];
      } else if (c == '"') {
        pPos = i + 1;
        return out;
      } else {
        out += c;
      }
    }
    Fail(lIndex, "unterminated quoted text");
  }

  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::string HexBytes(size_t lIndex, const std::string& lList) const {
    std::string bytes;
    size_t i = 0;
    const auto skipBlank = [&] {
      while (i < lList.size() && (lList[i] == ' ' || lList[i] == '\t')) ++i;
    };
    skipBlank();
    while (i < lList.size()) {
      if (i + 1 >= lList.size() || HexDigit(lList[i]) < 0 || HexDigit(lList[i + 1]) < 0) {
        Fail(lIndex, "malformed hex data");
      }
      bytes += static_cast<char>(HexDigit(lList[i]) * 16 + HexDigit(lList[i + 1]));
      i += 2;
      skipBlank();
      if (i < lList.size()) {
        if (lList[i] != ',') Fail(lIndex, "malformed hex data");
        ++i;
        skipBlank();
        if (i == lList.size()) Fail(lIndex, "malformed hex data");
      }
    }
    return bytes;
  }

  // Type tag of hex data ("hex(2)" of "hex(2) :..."), blanks dropped as a save
  // drops them, so that other hex data read back after a save keeps its type.
  static std::string HexTypeTag(const std::string& lLowerData) {
    const size_t colon = lLowerData.find(':');
    std::string tag;
    if (colon == std::string::npos) return tag;
    for (size_t i = 0; i < colon; ++i) {
      if (lLowerData[i] != ' ' && lLowerData[i] != '\t') tag += lLowerData[i];
    }
    return tag;
  }

  // Returns the index of the last line the value used (hex data may continue).
  size_t ValueLine(size_t lIndex, const std::string& lLine) {
    size_t pos = 0;
    std::string name;
    if (lLine[0] == '@') {
      pos = 1;
    } else {
      name = Quoted(lIndex, lLine, pos);
    }
    while (pos < lLine.size() && (lLine[pos] == ' ' || lLine[pos] == '\t')) ++pos;
    if (pos >= lLine.size() || lLine[pos] != '=') Fail(lIndex, "missing \"=\"");
    std::string data = Trim(lLine.substr(pos + 1));
    size_t last = lIndex;
    // Hex data goes on over the following lines while a line ends with "\".
    while (!data.empty() && data.back() == '\\' && Lower(data).rfind("hex", 0) == 0) {
      data.pop_back();
      if (++last >= fLines.size()) Fail(lIndex, "hex data continued past the end of the file");
      data += Trim(fLines[last]);
    }
    if (fCurrent == nullptr) {
      if (fAfterDeletion) return last;
      Fail(lIndex, "value outside a key");
    }

    const std::string lower = Lower(data);
    const std::string hexTag = lower.rfind("hex", 0) == 0 ? HexTypeTag(lower) : std::string();
    if (data == "-") {
      auto& values = fCurrent->values;
      values.erase(std::remove_if(values.begin(), values.end(), [&](const Value& v) { return EqualNoCase(v.name, name); }),
                   values.end());
      return last;
    }
    Value value;
    value.name = name;
    if (!data.empty() && data[0] == '"') {
      size_t end = 0;
      value.kind = Kind::String;
      value.text = Quoted(lIndex, data, end);
      if (Trim(data.substr(end)) != "") Fail(lIndex, "text after the closing quote");
    } else if (lower.rfind("dword:", 0) == 0) {
      const std::string digits = data.substr(6);
      if (digits.empty() || digits.size() > 8 ||
          !std::all_of(digits.begin(), digits.end(), [](char c) { return HexDigit(c) >= 0; })) {
        Fail(lIndex, "malformed dword");
      }
      value.kind = Kind::Dword;
      value.dword = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
    } else if (hexTag == "hex(2)" || hexTag == "hex(1)") {
      std::string text = Utf16LeToUtf8(HexBytes(lIndex, data.substr(data.find(':') + 1)));
      const size_t nul = text.find('\0');
      if (nul != std::string::npos) text.resize(nul);
      value.kind = hexTag == "hex(2)" ? Kind::ExpandString : Kind::String;
      value.text = std::move(text);
    } else if (lower.rfind("hex", 0) == 0) {
      const size_t colon = data.find(':');
      if (colon == std::string::npos) Fail(lIndex, "malformed hex data");
      HexBytes(lIndex, data.substr(colon + 1));
      value.kind = Kind::Other;  // kept as written, not readable as text or number
      std::string compact;
      for (char c : data) {
        if (c != ' ' && c != '\t') compact += c;
      }
      value.text = compact;
    } else {
      Fail(lIndex, "unknown value data");
    }
    if (Value* existing = fCurrent->Find(name)) {
      value.name = existing->name;
      *existing = std::move(value);
    } else {
      fCurrent->values.push_back(std::move(value));
    }
    return last;
  }

  std::string fFileName;
  KeyMap& fKeys;
  std::vector<std::string> fLines;
  Key* fCurrent = nullptr;
  bool fAfterDeletion = false;
  bool f32BitView = false;
};

// ---- writing ---------------------------------------------------------------

std::string Escape(const std::string& lText) {
  std::string out;
  for (char c : lText) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// Hex list in the export's layout: lines of at most 80 columns joined by "\".
std::string HexList(const std::string& lPrefix, const std::string& lBytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out = lPrefix;
  size_t column = lPrefix.size();
  for (size_t i = 0; i < lBytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(lBytes[i]);
    std::string item{kDigits[b >> 4], kDigits[b & 15]};
    if (i + 1 < lBytes.size()) item += ',';
    if (column + item.size() > 77 && i > 0) {
      out += "\\\r\n  ";
      column = 2;
    }
    out += item;
    column += item.size();
  }
  return out;
}

std::string Serialize(const KeyMap& lKeys, bool l32BitView) {
  std::string out = std::string(kHeader) + "\r\n\r\n";
  for (const auto& [lower, key] : lKeys) {
    out += "[" + std::string(kRootName) + "\\" + FilePath(key.path, l32BitView) + "]\r\n";
    for (const Value& v : key.values) {
      std::string line = v.name.empty() ? "@=" : "\"" + Escape(v.name) + "\"=";
      switch (v.kind) {
        case Kind::String:
          // A line break inside the text would end the line, so such texts go as hex(1).
          if (v.text.find_first_of("\r\n") == std::string::npos) {
            line += "\"" + Escape(v.text) + "\"";
          } else {
            line = HexList(line + "hex(1):", Utf8ToUtf16Le(v.text) + std::string(2, '\0'));
          }
          break;
        case Kind::ExpandString:
          line = HexList(line + "hex(2):", Utf8ToUtf16Le(v.text) + std::string(2, '\0'));
          break;
        case Kind::Dword: {
          char digits[9];
          static const char* kDigits = "0123456789abcdef";
          for (int i = 0; i < 8; ++i) digits[i] = kDigits[(v.dword >> (28 - 4 * i)) & 15];
          digits[8] = '\0';
          line += "dword:" + std::string(digits);
          break;
        }
        case Kind::Other:
          line += v.text;
          break;
      }
      out += line + "\r\n";
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace

struct Registry::Impl {
  mutable std::mutex lock;
  KeyMap keys;
  FileEncoding encoding = FileEncoding::Utf8;  // a new file is written as UTF-8
  bool software32View = false;                 // SOFTWARE keys came from WOW6432Node

  // True when the key is listed or has a listed descendant.
  bool Exists(const std::string& lKey) const {
    if (lKey.empty()) return true;
    const std::string lower = Lower(lKey);
    auto it = keys.lower_bound(lower);
    if (it != keys.end() && it->first == lower) return true;
    const std::string prefix = lower + "\\";
    it = keys.lower_bound(prefix);
    return it != keys.end() && it->first.rfind(prefix, 0) == 0;
  }

  const Key* FindKey(const std::string& lKey) const {
    auto it = keys.find(Lower(lKey));
    return it == keys.end() ? nullptr : &it->second;
  }

  const Value* FindValue(const std::string& lKey, const std::string& lName) const {
    const Key* key = FindKey(lKey);
    if (key == nullptr) return nullptr;
    for (const Value& v : key->values) {
      if (EqualNoCase(v.name, lName)) return &v;
    }
    return nullptr;
  }

  // Lists the key and every missing ancestor, as an export does.
  Key& Create(const std::string& lKey) {
    if (lKey.empty()) throw RegistryError("Cannot create the root key");
    Key* result = nullptr;
    size_t pos = 0;
    for (;;) {
      const size_t sep = lKey.find('\\', pos);
      const std::string part = lKey.substr(0, sep);
      auto [it, inserted] = keys.try_emplace(Lower(part));
      if (inserted) it->second.path = part;
      result = &it->second;
      if (sep == std::string::npos) break;
      pos = sep + 1;
    }
    return *result;
  }

  void Write(const std::string& lKey, Value lValue) {
    Key& key = Create(lKey);
    if (Value* existing = key.Find(lValue.name)) {
      lValue.name = existing->name;
      *existing = std::move(lValue);
    } else {
      key.values.push_back(std::move(lValue));
    }
  }
};

std::string ResolveRegistryPath(const std::string& lExplicit) {
  if (!lExplicit.empty()) return lExplicit;
  const char* env = std::getenv("ORVANE_REGISTRY");
  if (env != nullptr && *env != '\0') return env;
  return "/etc/orvane/registry.reg";
}

Registry::Registry(std::string lFileName) : fFileName(std::move(lFileName)), fImpl(std::make_shared<Impl>()) {
  Reload();
}

void Registry::Reload() {
  KeyMap keys;
  FileEncoding encoding = FileEncoding::Utf8;
  bool software32View = false;
  std::error_code ec;
  if (std::filesystem::exists(fFileName, ec)) {
    const auto raw = ReadWholeFile(fFileName);
    if (!raw) throw RegistryError("Cannot read registry file " + fFileName);
    Parser parser(fFileName, keys);
    parser.Parse(*raw);
    encoding = DetectEncoding(*raw);
    software32View = parser.Saw32BitView();
  }
  std::lock_guard<std::mutex> guard(fImpl->lock);
  fImpl->keys = std::move(keys);
  fImpl->encoding = encoding;
  fImpl->software32View = software32View;
}

bool Registry::KeyExists(const std::string& lKey) const {
  std::lock_guard<std::mutex> guard(fImpl->lock);
  return fImpl->Exists(NormalizeKey(lKey));
}

bool Registry::ValueExists(const std::string& lKey, const std::string& lName) const {
  std::lock_guard<std::mutex> guard(fImpl->lock);
  return fImpl->FindValue(NormalizeKey(lKey), lName) != nullptr;
}

std::optional<RegValue> Registry::GetValue(const std::string& lKey, const std::string& lName) const {
  std::lock_guard<std::mutex> guard(fImpl->lock);
  const Value* v = fImpl->FindValue(NormalizeKey(lKey), lName);
  if (v == nullptr || v->kind == Kind::Other) return std::nullopt;
  RegValue result;
  result.type = v->kind == Kind::Dword ? RegType::Dword : v->kind == Kind::ExpandString ? RegType::ExpandString : RegType::String;
  result.text = v->text;
  result.dword = v->dword;
  return result;
}

std::string Registry::ReadString(const std::string& lKey, const std::string& lName) const {
  std::lock_guard<std::mutex> guard(fImpl->lock);
  const std::string key = NormalizeKey(lKey);
  const Value* v = fImpl->FindValue(key, lName);
  if (v == nullptr) throw RegistryError(KeyError(key, lName, "does not exist"));
  if (v->kind != Kind::String && v->kind != Kind::ExpandString) {
    throw RegistryError(KeyError(key, lName, "is not a string"));
  }
  return v->text;
}

uint32_t Registry::ReadDword(const std::string& lKey, const std::string& lName) const {
  std::lock_guard<std::mutex> guard(fImpl->lock);
  const std::string key = NormalizeKey(lKey);
  const Value* v = fImpl->FindValue(key, lName);
  if (v == nullptr) throw RegistryError(KeyError(key, lName, "does not exist"));
  if (v->kind != Kind::Dword) throw RegistryError(KeyError(key, lName, "is not a DWORD"));
  return v->dword;
}

bool Registry::ReadBool(const std::string& lKey, const std::string& lName) const {
  return ReadDword(lKey, lName) != 0;
}

std::vector<std::string> Registry::SubKeyNames(const std::string& lKey) const {
  std::lock_guard<std::mutex> guard(fImpl->lock);
  const std::string key = NormalizeKey(lKey);
  const std::string prefix = key.empty() ? std::string() : Lower(key) + "\\";
  std::vector<std::string> names;
  std::vector<std::string> seen;
  for (auto it = fImpl->keys.lower_bound(prefix); it != fImpl->keys.end(); ++it) {
    if (it->first.rfind(prefix, 0) != 0) break;
    const std::string rest = it->first.substr(prefix.size());
    const std::string child = rest.substr(0, rest.find('\\'));
    if (std::find(seen.begin(), seen.end(), child) != seen.end()) continue;
    seen.push_back(child);
    names.push_back(it->second.path.substr(prefix.size(), child.size()));
  }
  // Alphabetical without case, as the registry enumerates them.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return Lower(a) < Lower(b); });
  return names;
}

std::vector<std::string> Registry::ValueNames(const std::string& lKey) const {
  std::lock_guard<std::mutex> guard(fImpl->lock);
  std::vector<std::string> names;
  if (const Key* key = fImpl->FindKey(NormalizeKey(lKey))) {
    for (const Value& v : key->values) names.push_back(v.name);
  }
  return names;
}

void Registry::CreateKey(const std::string& lKey) {
  std::lock_guard<std::mutex> guard(fImpl->lock);
  fImpl->Create(NormalizeKey(lKey));
}

bool Registry::DeleteKey(const std::string& lKey) {
  std::lock_guard<std::mutex> guard(fImpl->lock);
  const std::string key = NormalizeKey(lKey);
  if (key.empty()) return false;
  const std::string lower = Lower(key);
  bool found = false;
  for (auto it = fImpl->keys.lower_bound(lower); it != fImpl->keys.end();) {
    if (it->first == lower || it->first.rfind(lower + "\\", 0) == 0) {
      it = fImpl->keys.erase(it);
      found = true;
    } else if (it->first.rfind(lower, 0) == 0) {
      ++it;  // a sibling that merely starts with the same letters
    } else {
      break;
    }
  }
  return found;
}

void Registry::WriteString(const std::string& lKey, const std::string& lName, const std::string& lValue) {
  std::lock_guard<std::mutex> guard(fImpl->lock);
  fImpl->Write(NormalizeKey(lKey), Value{lName, Kind::String, lValue, 0});
}

void Registry::WriteExpandString(const std::string& lKey, const std::string& lName, const std::string& lValue) {
  std::lock_guard<std::mutex> guard(fImpl->lock);
  fImpl->Write(NormalizeKey(lKey), Value{lName, Kind::ExpandString, lValue, 0});
}

void Registry::WriteDword(const std::string& lKey, const std::string& lName, uint32_t lValue) {
  std::lock_guard<std::mutex> guard(fImpl->lock);
  fImpl->Write(NormalizeKey(lKey), Value{lName, Kind::Dword, std::string(), lValue});
}

bool Registry::DeleteValue(const std::string& lKey, const std::string& lName) {
  std::lock_guard<std::mutex> guard(fImpl->lock);
  auto it = fImpl->keys.find(Lower(NormalizeKey(lKey)));
  if (it == fImpl->keys.end()) return false;
  auto& values = it->second.values;
  const auto end = std::remove_if(values.begin(), values.end(), [&](const Value& v) { return EqualNoCase(v.name, lName); });
  const bool found = end != values.end();
  values.erase(end, values.end());
  return found;
}

void Registry::Save() const {
  std::string text;
  {
    std::lock_guard<std::mutex> guard(fImpl->lock);
    text = Serialize(fImpl->keys, fImpl->software32View);
    switch (fImpl->encoding) {
      case FileEncoding::Utf16Le: text = "\xFF\xFE" + Utf8ToUtf16Le(text); break;
      case FileEncoding::Utf8Bom: text = "\xEF\xBB\xBF" + text; break;
      case FileEncoding::Utf8: break;
    }
  }
  try {
    FileLock fileLock(fFileName + ".lock");
    WriteFileDurable(fFileName, text);
  } catch (const RegistryError&) {
    throw;
  } catch (const std::exception& e) {
    throw RegistryError(e.what());
  }
}

}  // namespace platform
