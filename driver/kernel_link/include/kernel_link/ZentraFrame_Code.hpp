#pragma once
// One frame of the Kernel protocol: a 75-byte header followed by a data block,
// how a frame is built and sealed for sending, and how the data of a received
// one is decoded. The header is serialised field by field (little-endian, no
// padding), so the in-memory layout of the structure does not matter. The
// cipher is FrameCipher_Code; reading frames from a stream is FrameReader_Code.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/Guid_Code.hpp"
#include "kernel_link/FrameCipher_Code.hpp"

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
  // Data is compressed and enciphered already, and UncompressedSize,
  // Compression, Encryption, DataSize and DataCRC describe it (a frame
  // prepared ahead of its turn): sending only seals the header.
  bool DataPrepared = false;
};

// The sender's identity carried in every frame it builds.
struct TFrameIdentity {
  TGUID ModuleGUID;
  uint16_t InstallationNumber = 0;
};

// Standard CRC-32 (zlib); 0 for empty input.
uint32_t CalculateCRC32(const void* lBytes, size_t lLength);
inline uint32_t CalculateCRC32(const std::string& lBytes) {
  return CalculateCRC32(lBytes.data(), lBytes.size());
}

// lData is taken by value: a body built for the frame moves in without a copy.
TZentraFrame MakeFrame(uint16_t lFrameType, const TGUID& lFrameGUID, std::string lData, uint8_t lDirection,
                       const TGUID& lDestinationModuleGUID, uint16_t lDestinationInstallationNumber,
                       const TFrameIdentity& lSelf);

// Compresses (above 100 bytes), enciphers (when security is on) and seals the
// frame. Raises "Frame encryption error!".
void PrepareFrameForSending(TZentraFrame& pFrame, const TFrameSecurity& lSecurity);
// The data's part of it: everything but the header CRC; sets DataPrepared.
void PrepareFrameData(TZentraFrame& pFrame, const TFrameSecurity& lSecurity);

std::string FrameToBytes(const TZentraFrame& lFrame);

// Largest data block and inflated size a received frame may announce. The
// biggest frames carry one multimedia part (512 KiB before Base64), so this
// leaves ample room while a damaged or hostile header cannot make the driver
// allocate gigabytes.
inline constexpr uint32_t kMaxReceivedFrameDataSize = 16u * 1024 * 1024;

// Deciphers and inflates a received frame whose CRCs matched; raises the
// decoding errors.
void DecodeFrameData(TZentraFrame& pFrame, const TFrameSecurity& lSecurity);
