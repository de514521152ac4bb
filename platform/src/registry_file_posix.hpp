#pragma once
// The file behind the POSIX registry: the Windows registry export format
// (what regedit writes and imports), held in memory as keys with their
// values. The reader (registry_reader_posix.cpp) parses a file, the writer
// (registry_writer_posix.cpp) lays the keys out again; registry_posix.cpp
// serves the typed reads and writes between the two.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace platform::regfile {

inline constexpr const char* kHeader = "Windows Registry Editor Version 5.00";
inline constexpr const char* kRootName = "HKEY_LOCAL_MACHINE";

inline std::string Lower(std::string lText) {
  for (char& c : lText) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lText;
}

inline bool EqualNoCase(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

inline std::string Trim(const std::string& lText) {
  const size_t first = lText.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const size_t last = lText.find_last_not_of(" \t");
  return lText.substr(first, last - first + 1);
}

// Key paths are kept without leading or trailing separators.
inline std::string NormalizeKey(const std::string& lKey) {
  const size_t first = lKey.find_first_not_of('\\');
  if (first == std::string::npos) return {};
  const size_t last = lKey.find_last_not_of('\\');
  return lKey.substr(first, last - first + 1);
}

enum class Kind { String, ExpandString, Dword, Other };

// Encoding of the file as loaded; a save keeps it, so that a file exported by
// regedit (UTF-16LE with BOM) can still be imported by regedit afterwards.
enum class FileEncoding { Utf8, Utf8Bom, Utf16Le };

inline FileEncoding DetectEncoding(const std::string& lRaw) {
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

// What a file holds, and how it was written, so that a save keeps its form.
struct Contents {
  KeyMap keys;
  FileEncoding encoding = FileEncoding::Utf8;  // a new file is written as UTF-8
  bool software32View = false;                 // SOFTWARE keys came from WOW6432Node
};

// Parses the bytes of lFileName (UTF-8 with or without BOM, or UTF-16LE with
// BOM); raises RegistryError naming the file and the line. An empty file is an
// empty registry.
Contents Parse(const std::string& lFileName, const std::string& lRaw);

// The file's bytes: keys below SOFTWARE under WOW6432Node again when they
// came from the 32-bit view, in the given encoding.
std::string Serialize(const KeyMap& lKeys, bool l32BitView, FileEncoding lEncoding);

}  // namespace platform::regfile
