// Writing a registry file in regedit's export layout.
#include "platform/codepage.hpp"
#include "registry_file_posix.hpp"

namespace platform::regfile {

namespace {

constexpr const char* k32BitViewNode = "\\WOW6432Node";

// Path as written to the file: keys below SOFTWARE go back under
// SOFTWARE\WOW6432Node when the file came from the 32-bit view, so that
// regedit on a 64-bit machine imports them where the driver reads them.
std::string FilePath(const std::string& lPath, bool l32BitView) {
  if (!l32BitView || Lower(lPath).rfind("software\\", 0) != 0) return lPath;
  return lPath.substr(0, 8) + k32BitViewNode + lPath.substr(8);
}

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

}  // namespace

std::string Serialize(const KeyMap& lKeys, bool l32BitView, FileEncoding lEncoding) {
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
        case Kind::Other: line += v.text; break;
      }
      out += line + "\r\n";
    }
    out += "\r\n";
  }
  switch (lEncoding) {
    case FileEncoding::Utf16Le: return "\xFF\xFE" + Utf8ToUtf16Le(out);
    case FileEncoding::Utf8Bom: return "\xEF\xBB\xBF" + out;
    case FileEncoding::Utf8: break;
  }
  return out;
}

}  // namespace platform::regfile
