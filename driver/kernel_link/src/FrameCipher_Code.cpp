/*
 * Encrypts and decrypts frame data in place with the VMPC stream cipher. CryptFrameData derives a
 * 16-byte vector from the link's constant and the frame type, then VmpcCrypt XORs the data with a
 * keystream, so the same call with the same key and vector restores the data. The permutation is
 * rebuilt for each call, and nothing carries over between frames.
 */
#include "kernel_link/FrameCipher_Code.hpp"

#include <utility>

namespace {

uint16_t Rotl16(uint16_t v) { return static_cast<uint16_t>((v << 1) | (v >> 15)); }
uint16_t Rotr16(uint16_t v) { return static_cast<uint16_t>((v >> 1) | (v << 15)); }

}  // namespace

// Each byte mixes the two values after one more rotation: with both at 0x0001 the first step gives
// 0x0002 and 0x8000, whose low bytes XOR to 0x02.
std::array<uint8_t, 16> MakeFrameIV(uint16_t lIvConstant, uint16_t lFrameType) {
  std::array<uint8_t, 16> lIV{};
  uint16_t a = lIvConstant;
  uint16_t c = lFrameType;
  for (auto& lByte : lIV) {
    a = Rotl16(a);
    c = Rotr16(c);
    lByte = static_cast<uint8_t>((a & 0xFF) ^ (c & 0xFF));
  }
  return lIV;
}

bool VmpcCrypt(std::string& pData, const std::string& lKey, const uint8_t* lIV, size_t lIVLength) {
  if (pData.empty()) return true;
  // Lengths count modulo 256, so a key of 256 bytes is refused like an empty one.
  const size_t lKeyLength = lKey.size() & 0xFF;
  const size_t lVecLength = lIVLength & 0xFF;
  if (lKeyLength == 0 || lVecLength == 0) return false;

  uint8_t P[256];
  for (int i = 0; i < 256; ++i) P[i] = static_cast<uint8_t>(i);
  uint8_t s = 0;
  const auto* K = reinterpret_cast<const uint8_t*>(lKey.data());
  for (int m = 0; m < 768; ++m) {
    uint8_t n = static_cast<uint8_t>(m);
    s = P[static_cast<uint8_t>(s + P[n] + K[m % lKeyLength])];
    std::swap(P[n], P[s]);
  }
  for (int m = 0; m < 768; ++m) {
    uint8_t n = static_cast<uint8_t>(m);
    s = P[static_cast<uint8_t>(s + P[n] + lIV[m % lVecLength])];
    std::swap(P[n], P[s]);
  }
  uint8_t n = 0;
  for (char& c : pData) {
    s = P[static_cast<uint8_t>(s + P[n])];
    uint8_t lKeystream = P[static_cast<uint8_t>(P[P[s]] + 1)];
    c = static_cast<char>(static_cast<uint8_t>(c) ^ lKeystream);
    std::swap(P[n], P[s]);
    ++n;
  }
  return true;
}

bool CryptFrameData(std::string& pData, const TFrameSecurity& lSecurity, uint16_t lFrameType) {
  auto lIV = MakeFrameIV(lSecurity.IvConstant, lFrameType);
  return VmpcCrypt(pData, lSecurity.Key, lIV.data(), lIV.size());
}
