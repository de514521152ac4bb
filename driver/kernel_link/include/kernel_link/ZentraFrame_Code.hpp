#pragma once
// One frame of the Kernel protocol: a 75-byte header followed by a data block.
// The header is serialised field by field (little-endian, no padding), so the
// in-memory layout of the structure does not matter.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "host/Guid_Code.hpp"

// Frame types used by the driver.
enum : uint16_t {
  ftNone = 0,
  ftRegistration = 2,
  ftUnregistration = 3,
  ftEvent = 9,
  ftObjectEvent = 22,
  ftDeregistration = 31,
  ftCommandConfirmAnswer = 1114,
  ftStatus = 2500,
  ftSignal = 2501,
  ftDeviceParamQuestion = 2502,
  ftDriverObjectDeviceControl = 2503,
  ftControlCommandStatus = 2504,
};

// Direction codes.
enum : uint8_t {
  fdKernelData = 0,
  fdData = 1,
  fdACK = 2,
  fdNACK = 3,
  fdAnswerPart = 5,
  fdAnswerEnd = 6,
  fdAnswerACK = 7,
  fdInvalid = 9,
};

struct TZentraFrameHeader {
  static constexpr size_t kSize = 75;
  static constexpr size_t kCrcCoveredSize = 71;  // bytes 0..70

  uint16_t FrameType = 0;
  TGUID SourceModuleGUID;
  TGUID DestinationModuleGUID;
  uint16_t SourceInstallationNumber = 0;
  uint16_t DestinationInstallationNumber = 0;
  uint8_t Direction = 0;
  TGUID FrameGUID;
  uint16_t PartIndex = 0;
  uint8_t Encryption = 0;
  uint8_t Compression = 0;
  uint32_t UncompressedSize = 0;
  uint32_t DataSize = 0;
  uint32_t DataCRC = 0;
  uint32_t HeaderCRC = 0;

  std::array<uint8_t, kSize> ToBytes() const;
  static TZentraFrameHeader FromBytes(const uint8_t* lBytes);
  // CRC-32 of bytes 0..70 of the serialised header.
  uint32_t CalculateHeaderCRC() const;
};

struct TZentraFrame {
  TZentraFrameHeader Header;
  std::string Data;  // bytes
};

// The sender's identity carried in every frame it builds.
struct TFrameIdentity {
  TGUID ModuleGUID;
  uint16_t InstallationNumber = 0;
};

// What the frame cipher needs from the configuration.
struct TFrameSecurity {
  bool Enabled = false;
  std::string Key;            // bytes in the ANSI code page
  uint16_t IvConstant = 0xC3A5;
};

// Standard CRC-32 (zlib); 0 for empty input.
uint32_t CalculateCRC32(const void* lBytes, size_t lLength);
inline uint32_t CalculateCRC32(const std::string& lBytes) {
  return CalculateCRC32(lBytes.data(), lBytes.size());
}

// 16-byte initialisation vector derived from the protocol constant and the
// frame type.
std::array<uint8_t, 16> MakeFrameIV(uint16_t lIvConstant, uint16_t lFrameType);

// VMPC with key and IV; enciphers or deciphers lData in place. False when the
// key is empty and the data is not. Only the low 8 bits of the key length
// count, as the Kernel does it.
bool VmpcCrypt(std::string& pData, const std::string& lKey, const uint8_t* lIV, size_t lIVLength);

TZentraFrame MakeFrame(uint16_t lFrameType, const TGUID& lFrameGUID, const std::string& lData,
                       uint8_t lDirection, const TGUID& lDestinationModuleGUID,
                       uint16_t lDestinationInstallationNumber, const TFrameIdentity& lSelf);

// Compresses (above 100 bytes), enciphers (when security is on) and seals the
// frame. Raises "Frame encryption error!".
void PrepareFrameForSending(TZentraFrame& pFrame, const TFrameSecurity& lSecurity);

std::string FrameToBytes(const TZentraFrame& lFrame);

// Deciphers and inflates a received frame whose CRCs matched; raises the
// decoding errors.
void DecodeFrameData(TZentraFrame& pFrame, const TFrameSecurity& lSecurity);

// Largest data block and inflated size a received frame may announce. The
// biggest frames carry one multimedia part (512 KiB before Base64), so this
// leaves ample room while a damaged or hostile header cannot make the driver
// allocate gigabytes.
inline constexpr uint32_t kMaxReceivedFrameDataSize = 16u * 1024 * 1024;

// Outcome of reading one frame from a byte stream.
enum class TFrameReadResult {
  Ok,
  ShortHeader,
  BadHeaderCRC,
  ShortData,
  BadDataCRC,
};
// Log text of a failure ("incorrect header CRC", ...); empty for Ok.
const char* FrameReadLogText(TFrameReadResult lResult);
// Details of the event about a failure (Polish); empty for Ok.
const char* FrameReadEventDetails(TFrameReadResult lResult);

// Reads up to the given count of bytes into the buffer and returns how many
// came (fewer when the stream ran dry).
using TReadBytesFunction = std::function<size_t(uint8_t* pBuffer, size_t lCount)>;

// Reads the header, checks its CRC, reads the data and checks its CRC. The
// data is not decoded. A header announcing more than kMaxReceivedFrameDataSize
// bytes gives ShortData without reading them.
TFrameReadResult ReadFrame(const TReadBytesFunction& lReadBytes, TZentraFrame& pFrame);

// Splits a byte stream into frames without blocking (the simulator and tests
// feed it whatever arrived). A header whose CRC fails makes Next return
// BadHeaderCRC and drop everything buffered, as a receiver draining its input
// would.
class TFrameStreamReader {
 public:
  void Feed(const void* lBytes, size_t lLength);
  // Ok with a frame, or a CRC failure; false when more bytes are needed.
  bool Next(TZentraFrame& pFrame, TFrameReadResult& pResult);
  size_t Buffered() const { return fBuffer.size(); }

 private:
  std::string fBuffer;
};
