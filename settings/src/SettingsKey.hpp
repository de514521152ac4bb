#pragma once
// Typed reads of one key with a default for an absent value; a value of
// another type still raises platform::RegistryError.
#include <cstdint>
#include <string>

#include "platform/registry.hpp"

class TSettingsKey {
 public:
  TSettingsKey(const platform::Registry& lRegistry, std::string lKey)
      : fRegistry(lRegistry), fKey(std::move(lKey)) {}

  const std::string& Key() const { return fKey; }
  bool Exists(const std::string& lName) const { return fRegistry.ValueExists(fKey, lName); }
  std::string String(const std::string& lName, const std::string& lDefault) const {
    return Exists(lName) ? fRegistry.ReadString(fKey, lName) : lDefault;
  }
  uint32_t Dword(const std::string& lName, uint32_t lDefault) const {
    return Exists(lName) ? fRegistry.ReadDword(fKey, lName) : lDefault;
  }
  bool Bool(const std::string& lName, bool lDefault) const {
    return Exists(lName) ? fRegistry.ReadBool(fKey, lName) : lDefault;
  }
  // Raises platform::RegistryError when the value is missing.
  uint32_t RequiredDword(const std::string& lName) const { return fRegistry.ReadDword(fKey, lName); }

 private:
  const platform::Registry& fRegistry;
  std::string fKey;
};
