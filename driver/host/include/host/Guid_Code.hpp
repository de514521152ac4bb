#pragma once
// 128-bit GUID in the Windows layout (Data1..Data4).
#include <array>
#include <cstdint>
#include <string>

struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};

  friend bool operator==(const TGUID& a, const TGUID& b);
  bool IsNull() const;
};

// New random (version 4) GUID.
TGUID NewGuid();
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex.
std::string GuidToString(const TGUID& lGuid);
// Accepts the form above with or without braces, any case; false if malformed.
bool StringToGuid(const std::string& lText, TGUID& pGuid);
// 16 bytes as Windows keeps them in memory (Data1..3 little-endian).
std::array<uint8_t, 16> GuidToBytes(const TGUID& lGuid);
TGUID GuidFromBytes(const uint8_t* lBytes);
