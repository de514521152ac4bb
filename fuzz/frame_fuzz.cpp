// Frames from the Kernel: the stream reader, ReadFrame and DecodeFrameData on
// arbitrary bytes, with and without security.
//
// Input: one mode byte, a key, then either the raw wire bytes or, in sealed
// mode, frame descriptions that get valid CRCs (random bytes almost never
// pass a CRC-32, and the decoder sits behind both).
#include <zlib.h>

#include <cstring>
#include <exception>
#include <vector>

#include "FuzzSupport.hpp"
#include "kernel_link/FrameReader_Code.hpp"
#include "kernel_link/ZentraFrame_Code.hpp"

namespace {

// Above this the frame code allocates the whole size before reading or
// inflating anything (see the report of the fuzzing run); the harness keeps
// clear of it so that the run looks for other faults.
constexpr uint32_t kMaxAllocation = 1u << 22;

bool HeaderCrcMatches(const uint8_t* lHeader) {
  const auto h = TZentraFrameHeader::FromBytes(lHeader);
  return CalculateCRC32(lHeader, TZentraFrameHeader::kCrcCoveredSize) == h.HeaderCRC;
}

// Builds wire bytes from descriptions: 75 header bytes, a length, the data;
// optionally compressed and enciphered as a sender would, then sealed.
std::string SealedStream(fuzz::TInput& pIn, const TFrameSecurity& lSecurity) {
  std::string lWire;
  while (pIn.Remaining() > 0 && lWire.size() < 1u << 16) {
    const uint8_t lHow = pIn.Byte();
    std::string lHeaderBytes = pIn.Bytes(TZentraFrameHeader::kSize);
    lHeaderBytes.resize(TZentraFrameHeader::kSize, '\0');
    TZentraFrame lFrame;
    lFrame.Header = TZentraFrameHeader::FromBytes(reinterpret_cast<const uint8_t*>(lHeaderBytes.data()));
    lFrame.Data = pIn.Bytes(pIn.U16() % 2048);
    if (lHow & 1) {
      // A real zlib stream; the size field may then be off by a little.
      uLongf lLength = compressBound(static_cast<uLong>(lFrame.Data.size()));
      std::string lOut(lLength, '\0');
      compress2(reinterpret_cast<Bytef*>(lOut.data()), &lLength,
                reinterpret_cast<const Bytef*>(lFrame.Data.data()), static_cast<uLong>(lFrame.Data.size()),
                lHow >> 4);
      lOut.resize(lLength);
      lFrame.Header.UncompressedSize =
          static_cast<uint32_t>(lFrame.Data.size() + static_cast<int8_t>(pIn.Byte()) / 32);
      lFrame.Header.Compression = 1;
      lFrame.Data = lOut;
    }
    if ((lHow & 2) && !lFrame.Data.empty() && !lSecurity.Key.empty()) {
      const auto lIV = MakeFrameIV(lSecurity.IvConstant, lFrame.Header.FrameType);
      VmpcCrypt(lFrame.Data, lSecurity.Key, lIV.data(), lIV.size());
      lFrame.Header.Encryption = 1;
    }
    if (lHow & 4) lFrame.Data.resize(lFrame.Data.size() / 2);  // torn data block
    lFrame.Header.DataSize = static_cast<uint32_t>(lFrame.Data.size());
    lFrame.Header.DataCRC = CalculateCRC32(lFrame.Data);
    if (lHow & 8) lFrame.Header.DataCRC ^= 1;
    lFrame.Header.HeaderCRC = lFrame.Header.CalculateHeaderCRC();
    std::string lBytes = FrameToBytes(lFrame);
    lBytes.resize(TZentraFrameHeader::kSize + lFrame.Data.size());
    lWire += lBytes;
  }
  return lWire;
}

// Decodes a frame that passed its CRCs; data that decodes must survive a
// send and a second receipt unchanged.
void CheckDecode(const TZentraFrame& lFrame, const TFrameSecurity& lSecurity) {
  if (lFrame.Header.Compression != 0 && lFrame.Header.UncompressedSize > kMaxAllocation) return;
  TZentraFrame lDecoded = lFrame;
  try {
    DecodeFrameData(lDecoded, lSecurity);
  } catch (const std::exception&) {
    return;
  }
  TZentraFrame lSent = lDecoded;
  try {
    PrepareFrameForSending(lSent, lSecurity);
  } catch (const std::exception&) {
    if (lSecurity.Enabled && lSecurity.Key.empty() && !lDecoded.Data.empty()) return;
    fuzz::Fail("PrepareFrameForSending raised on decodable data");
  }
  const std::string lWire = FrameToBytes(lSent);
  size_t lPos = 0;
  TZentraFrame lAgain;
  const auto lRead = [&](uint8_t* pBuffer, size_t lCount) {
    const size_t lTake = std::min(lCount, lWire.size() - lPos);
    std::memcpy(pBuffer, lWire.data() + lPos, lTake);
    lPos += lTake;
    return lTake;
  };
  if (ReadFrame(lRead, lAgain) != TFrameReadResult::Ok) fuzz::Fail("a prepared frame does not read back");
  if (lPos != lWire.size()) fuzz::Fail("a prepared frame is not read whole");
  try {
    DecodeFrameData(lAgain, lSecurity);
  } catch (const std::exception&) {
    fuzz::Fail("a prepared frame does not decode");
  }
  if (lAgain.Data != lDecoded.Data) fuzz::Fail("data changed on the way out and back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* lData, size_t lSize) {
  fuzz::TInput lIn(lData, lSize);
  const uint8_t lMode = lIn.Byte();
  TFrameSecurity lSecurity;
  lSecurity.Enabled = (lMode & 1) != 0;
  lSecurity.Key = lIn.Text(300);  // longer than 255: only the low byte of the length counts
  if (lMode & 4) lSecurity.IvConstant = lIn.U16();
  const size_t lChunk = 1 + (lIn.Byte() % 97);
  const std::string lWire = (lMode & 2) ? SealedStream(lIn, lSecurity) : lIn.Rest();

  // ReadFrame over the whole stream, the way a transport reads it.
  std::vector<std::pair<TFrameReadResult, std::string>> lByRead;
  size_t lPos = 0;
  while (lPos < lWire.size()) {
    const size_t lStart = lPos;
    if (lWire.size() - lPos >= TZentraFrameHeader::kSize) {
      const auto* lHeader = reinterpret_cast<const uint8_t*>(lWire.data() + lPos);
      if (HeaderCrcMatches(lHeader) && TZentraFrameHeader::FromBytes(lHeader).DataSize > kMaxAllocation)
        break;
    }
    const auto lRead = [&](uint8_t* pBuffer, size_t lCount) {
      const size_t lTake = std::min(lCount, lWire.size() - lPos);
      std::memcpy(pBuffer, lWire.data() + lPos, lTake);
      lPos += lTake;
      return lTake;
    };
    TZentraFrame lFrame;
    const TFrameReadResult lResult = ReadFrame(lRead, lFrame);
    if (lResult == TFrameReadResult::Ok) {
      if (FrameToBytes(lFrame) != lWire.substr(lStart, lPos - lStart))
        fuzz::Fail("FrameToBytes differs from the bytes read");
      CheckDecode(lFrame, lSecurity);
    }
    lByRead.emplace_back(lResult, lWire.substr(lStart, lPos - lStart));
    if (lResult == TFrameReadResult::BadHeaderCRC) break;  // a transport drains its input here
  }

  // The non-blocking reader fed in pieces must split the stream the same way
  // up to the first bad header.
  TFrameStreamReader lReader;
  size_t lFed = 0;
  size_t lIndex = 0;
  bool lStop = false;
  while (!lStop && lFed < lWire.size()) {
    const size_t lTake = std::min(lChunk, lWire.size() - lFed);
    lReader.Feed(lWire.data() + lFed, lTake);
    lFed += lTake;
    TZentraFrame lFrame;
    TFrameReadResult lResult;
    while (lReader.Next(lFrame, lResult)) {
      if (lIndex >= lByRead.size()) {
        // ReadFrame stopped early only for an oversized frame.
        lStop = true;
        break;
      }
      if (lResult != lByRead[lIndex].first) fuzz::Fail("stream reader and ReadFrame disagree");
      if (lResult == TFrameReadResult::BadHeaderCRC) {
        lStop = true;
        break;
      }
      if (FrameToBytes(lFrame) != lByRead[lIndex].second) fuzz::Fail("stream reader frame differs");
      ++lIndex;
    }
    if (lReader.Buffered() >= TZentraFrameHeader::kSize) {
      const auto* lHeader = reinterpret_cast<const uint8_t*>(lWire.data() + lFed - lReader.Buffered());
      if (HeaderCrcMatches(lHeader) && TZentraFrameHeader::FromBytes(lHeader).DataSize > kMaxAllocation)
        break;
    }
  }
  return 0;
}
