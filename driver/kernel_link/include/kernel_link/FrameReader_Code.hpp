#pragma once
// Reading frames from a byte stream, the counterpart of the frame builder in
// ZentraFrame_Code: the header, its CRC, the data, its CRC. The data is not
// decoded here (DecodeFrameData).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "kernel_link/ZentraFrame_Code.hpp"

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
