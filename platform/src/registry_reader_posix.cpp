// Reading a registry file: regedit's export format, its keys, values,
// deletions and continued hex lines.
#include <algorithm>
#include <cstdlib>

#include "platform/codepage.hpp"
#include "platform/registry.hpp"
#include "registry_file_posix.hpp"

namespace platform::regfile {

namespace {

// The driver is a 32-bit program: a 64-bit regedit exports its keys under
// SOFTWARE\WOW6432Node, which is the SOFTWARE the driver sees.
std::string Drop32BitViewNode(const std::string& lPath, bool& pDropped) {
  // The node is matched in either case and only as a whole step: "SOFTWARE\WOW6432Node\Acme" keeps
  // its first 8 characters, loses the next 12 and becomes "SOFTWARE\Acme", while
  // "SOFTWARE\WOW6432NodeX" stays. pDropped is set but never cleared, so one such key marks the
  // whole file.
  const std::string node = "software\\wow6432node";
  const std::string lower = Lower(lPath);
  if (lower.rfind(node, 0) != 0 || (lower.size() > node.size() && lower[node.size()] != '\\')) return lPath;
  pDropped = true;
  return lPath.substr(0, 8) + lPath.substr(node.size());
}

// Serves one file: Parse appends to fLines without clearing it, so a second call would go over the
// first text again. fCurrent points into fKeys and ties value lines to the key line before them; a
// key line sets it anew, or to null for a deletion. The key map belongs to the caller and must
// outlive the parser.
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
    // Blank lines may come before the header, but a comment may not.
    if (Trim(fLines[i]) != kHeader) Fail(i, "missing header \"" + std::string(kHeader) + "\"");
    for (++i; i < fLines.size(); ++i) {
      const std::string line = Trim(fLines[i]);
      if (line.empty() || line[0] == ';') continue;
      if (line[0] == '[') {
        KeyLine(i, line);
      } else if (line[0] == '"' || line[0] == '@') {
        // Going on from the last line the value used keeps continued hex lines from being read as
        // entries of their own.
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
    // With <=, text that ends in a line break yields one last empty line; start = end + 1 then
    // moves past the size and ends the loop.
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
    // The last bracket closes the key, so "[HKLM\a]b]" names the key "a]b".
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
        // The added separator limits the match to real subkeys: deleting "software\acme" takes
        // "software\acme\log" but leaves "software\acme2".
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
    // A key listed twice goes on filling the same entry, and the spelling of its first listing
    // stays.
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
    // Digits come in pairs: "0a,ff" gives the bytes 10 and 255. An empty list is accepted and
    // gives no bytes.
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
        // Continued lines are already joined here, so a comma with no byte after it is an error.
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
    // An empty name stands for the default value, which Serialize writes back as "@".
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
      // The backslash is cut and the trimmed next line joined on: "hex:01,\" and "  02" become
      // "hex:01,02".
      data.pop_back();
      if (++last >= fLines.size()) Fail(lIndex, "hex data continued past the end of the file");
      data += Trim(fLines[last]);
    }
    // Checked only after the continuation lines are consumed, so a value under a deleted key is
    // skipped whole.
    if (fCurrent == nullptr) {
      if (fAfterDeletion) return last;
      Fail(lIndex, "value outside a key");
    }

    const std::string lower = Lower(data);
    const std::string hexTag = lower.rfind("hex", 0) == 0 ? HexTypeTag(lower) : std::string();
    // A bare minus deletes the value; a name that is not present is no error.
    if (data == "-") {
      auto& values = fCurrent->values;
      values.erase(std::remove_if(values.begin(), values.end(),
                                  [&](const Value& v) { return EqualNoCase(v.name, name); }),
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
      // Checked first because strtoul would accept a sign and stop quietly at a bad digit. With at
      // most 8 digits the result fits 32 bits: "dword:1f" gives 31.
      if (digits.empty() || digits.size() > 8 ||
          !std::all_of(digits.begin(), digits.end(), [](char c) { return HexDigit(c) >= 0; })) {
        Fail(lIndex, "malformed dword");
      }
      value.kind = Kind::Dword;
      value.dword = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
    } else if (hexTag == "hex(2)" || hexTag == "hex(1)") {
      std::string text = Utf16LeToUtf8(HexBytes(lIndex, data.substr(data.find(':') + 1)));
      // Text from the first zero on is dropped, which takes off the terminator that Serialize
      // appends: "41,00,00,00" gives "A".
      const size_t nul = text.find('\0');
      if (nul != std::string::npos) text.resize(nul);
      value.kind = hexTag == "hex(2)" ? Kind::ExpandString : Kind::String;
      value.text = std::move(text);
    } else if (lower.rfind("hex", 0) == 0) {
      const size_t colon = data.find(':');
      if (colon == std::string::npos) Fail(lIndex, "malformed hex data");
      // Called for its check alone: malformed bytes fail here, while the value keeps its written
      // form without blanks.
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
      // A repeated value replaces the earlier one in place, so position and first spelling stay
      // and the last data wins.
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
  // Tells apart the two cases of a null fCurrent: before the first key a value is an error, after
  // a deleted key it is passed over.
  bool fAfterDeletion = false;
  bool f32BitView = false;
};

}  // namespace

Contents Parse(const std::string& lFileName, const std::string& lRaw) {
  Contents lContents;
  Parser parser(lFileName, lContents.keys);
  // Fills lContents.keys through the parser's reference; a RegistryError leaves before the return,
  // so the caller never gets a half-read registry.
  parser.Parse(lRaw);
  lContents.encoding = DetectEncoding(lRaw);
  // Known only once the key lines are parsed. Serialize takes this flag and an encoding, so a save
  // can keep the file's form.
  lContents.software32View = parser.Saw32BitView();
  return lContents;
}

}  // namespace platform::regfile
