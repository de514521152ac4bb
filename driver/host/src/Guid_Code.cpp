/*
 * Creates random GUIDs and converts them to and from text and 16-byte arrays. In the byte form D1,
 * D2 and D3 are stored lowest byte first and D4 as it stands, while the text shows each number
 * highest digit first. The two byte functions are inverses of each other, and NewGuid builds its
 * result through one of them.
 */
#include "host/Guid_Code.hpp"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

#include "platform/mutex.hpp"

bool operator==(const TGUID& a, const TGUID& b) {
  return a.D1 == b.D1 && a.D2 == b.D2 && a.D3 == b.D3 && std::memcmp(a.D4, b.D4, sizeof a.D4) == 0;
}

bool TGUID::IsNull() const { return *this == TGUID{}; }

TGUID NewGuid() {
  // The engine is shared by all callers and drawing a number changes its state, so each draw
  // happens under this lock.
  static platform::Mutex lLock;
  static std::mt19937_64 lEngine{[] {
    std::random_device lDevice;
    std::seed_seq lSeed{lDevice(), lDevice(), lDevice(), lDevice(), lDevice(), lDevice()};
    return std::mt19937_64(lSeed);
  }()};
  uint8_t lBytes[16];
  {
    platform::MutexLock lGuard(lLock);
    for (int i = 0; i < 16; i += 8) {
      uint64_t r = lEngine();
      std::memcpy(lBytes + i, &r, 8);
    }
  }
  TGUID g = GuidFromBytes(lBytes);
  // The top four bits become 4 and the rest stay random: 0xABCD turns into 0x4BCD.
  g.D3 = static_cast<uint16_t>((g.D3 & 0x0FFF) | 0x4000);   // version 4
  g.D4[0] = static_cast<uint8_t>((g.D4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return g;
}

std::string GuidToString(const TGUID& g) {
  // The text takes 38 characters plus the terminator, so 40 bytes are enough.
  char lBuf[40];
  std::snprintf(lBuf, sizeof lBuf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.D1), static_cast<unsigned>(g.D2), static_cast<unsigned>(g.D3),
                g.D4[0], g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
  return lBuf;
}

bool StringToGuid(const std::string& lText, TGUID& pGuid) {
  std::string s = lText;
  // Braces are optional but must come as a pair; with just one of them the length check below
  // refuses the text.
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  if (s.size() != 36) return false;
  std::string lHex;
  for (size_t i = 0; i < s.size(); ++i) {
    bool lDash = (i == 8 || i == 13 || i == 18 || i == 23);
    if (lDash) {
      if (s[i] != '-') return false;
    } else {
      if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
      lHex += s[i];
    }
  }
  // Byte i sits at digits 2i and 2i+1 of the 32 collected digits, so D4 begins at byte 8, digit
  // 16.
  auto lByte = [&](size_t i) { return static_cast<uint8_t>(std::stoul(lHex.substr(i * 2, 2), nullptr, 16)); };
  TGUID g;
  g.D1 = static_cast<uint32_t>(std::stoul(lHex.substr(0, 8), nullptr, 16));
  g.D2 = static_cast<uint16_t>(std::stoul(lHex.substr(8, 4), nullptr, 16));
  g.D3 = static_cast<uint16_t>(std::stoul(lHex.substr(12, 4), nullptr, 16));
  for (int i = 0; i < 8; ++i) g.D4[i] = lByte(8 + i);
  // Assigned only after the whole text has passed, so a refused text leaves the caller's value
  // unchanged.
  pGuid = g;
  return true;
}

std::array<uint8_t, 16> GuidToBytes(const TGUID& g) {
  std::array<uint8_t, 16> b{};
  // Lowest byte first: D1 0x11223344 becomes 44 33 22 11.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(g.D1 >> (8 * i));
  for (int i = 0; i < 2; ++i) b[4 + i] = static_cast<uint8_t>(g.D2 >> (8 * i));
  for (int i = 0; i < 2; ++i) b[6 + i] = static_cast<uint8_t>(g.D3 >> (8 * i));
  std::memcpy(b.data() + 8, g.D4, 8);
  return b;
}

// Reads 16 bytes from b, which must hold that many. The OR into D1 needs a new TGUID to start out
// as zero.
TGUID GuidFromBytes(const uint8_t* b) {
  TGUID g;
  for (int i = 0; i < 4; ++i) g.D1 |= static_cast<uint32_t>(b[i]) << (8 * i);
  g.D2 = static_cast<uint16_t>(b[4] | (b[5] << 8));
  g.D3 = static_cast<uint16_t>(b[6] | (b[7] << 8));
  std::memcpy(g.D4, b + 8, 8);
  return g;
}
