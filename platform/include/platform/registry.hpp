#pragma once
// Registry kept in a Windows registry export file (.reg). Keys live under
// HKEY_LOCAL_MACHINE; key paths are given relative to it, e.g.
// "SOFTWARE\\ORVANE!\\Drivers". Key and value names compare without case.
// Keys exported from the 32-bit view (SOFTWARE\\WOW6432Node\\...) load under
// SOFTWARE, where the 32-bit driver sees them; a save of such a file writes
// its SOFTWARE keys back under WOW6432Node. A key exists when it or one of
// its subkeys is listed. Values of other types (hex:, hex(7):...) are kept and
// saved again, but GetValue gives nullopt and typed reads fail for them.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

class RegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class RegType { String, ExpandString, Dword };

struct RegValue {
  RegType type = RegType::String;
  std::string text;    // UTF-8, for String and ExpandString
  uint32_t dword = 0;  // for Dword
};

// Resolution of the registry file: explicit --registry value, else
// ORVANE_REGISTRY, else /etc/orvane/registry.reg.
std::string ResolveRegistryPath(const std::string& lExplicit);

class Registry {
 public:
  // Loads the file at once (UTF-8 or UTF-16LE with BOM). A missing file is an
  // empty registry; a malformed file raises RegistryError.
  explicit Registry(std::string lFileName);

  const std::string& FileName() const { return fFileName; }
  void Reload();

  bool KeyExists(const std::string& lKey) const;
  bool ValueExists(const std::string& lKey, const std::string& lName) const;
  std::optional<RegValue> GetValue(const std::string& lKey, const std::string& lName) const;

  // Typed reads raise RegistryError when the value is missing or of another type.
  // ReadString accepts REG_SZ and REG_EXPAND_SZ (returned unexpanded).
  std::string ReadString(const std::string& lKey, const std::string& lName) const;
  uint32_t ReadDword(const std::string& lKey, const std::string& lName) const;
  bool ReadBool(const std::string& lKey, const std::string& lName) const;  // DWORD != 0

  std::vector<std::string> SubKeyNames(const std::string& lKey) const;  // direct children
  std::vector<std::string> ValueNames(const std::string& lKey) const;

  // Edits change the in-memory copy; Save() writes it back.
  void CreateKey(const std::string& lKey);  // with missing parents
  bool DeleteKey(const std::string& lKey);  // with its subtree
  void WriteString(const std::string& lKey, const std::string& lName, const std::string& lValue);
  void WriteExpandString(const std::string& lKey, const std::string& lName, const std::string& lValue);
  void WriteDword(const std::string& lKey, const std::string& lName, uint32_t lValue);
  bool DeleteValue(const std::string& lKey, const std::string& lName);

  // Replaces the file atomically (temporary file + fsync + rename) under an
  // advisory lock on "<file>.lock". Written in export format, in the encoding
  // the file was loaded in (UTF-16LE with BOM stays so; a new file is UTF-8).
  void Save() const;

  struct Impl;

 private:
  std::string fFileName;
  std::shared_ptr<Impl> fImpl;
};

}  // namespace platform
