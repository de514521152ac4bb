#pragma once
// The cipher of the frame data: VMPC with a key and an initialisation vector
// derived from the frame type. Enciphering and deciphering are the same
// operation.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// What the frame cipher needs from the configuration.
struct TFrameSecurity {
  bool Enabled = false;
  std::string Key;  // bytes in the ANSI code page
  uint16_t IvConstant = 0xC3A5;
};

// 16-byte initialisation vector derived from the protocol constant and the
// frame type.
std::array<uint8_t, 16> MakeFrameIV(uint16_t lIvConstant, uint16_t lFrameType);

// VMPC with key and IV; enciphers or deciphers lData in place. False when the
// key is empty and the data is not. Only the low 8 bits of the key length
// count, as the Kernel does it.
bool VmpcCrypt(std::string& pData, const std::string& lKey, const uint8_t* lIV, size_t lIVLength);

// VmpcCrypt with the configured key and the vector of the frame type.
bool CryptFrameData(std::string& pData, const TFrameSecurity& lSecurity, uint16_t lFrameType);
