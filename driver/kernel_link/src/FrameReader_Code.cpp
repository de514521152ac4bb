/*
 * Turns incoming bytes into frames, either by pulling them through a read callback (ReadFrame) or
 * by collecting whatever arrives and cutting frames from it (Feed, then Next until it returns
 * false). Both check the header CRC before they use the data size, then the size limit, then the
 * data CRC. The data is handed over as received; decoding is a later step. The two text functions
 * turn a result into a log line and into event details.
 */
#include "kernel_link/FrameReader_Code.hpp"

const char* FrameReadLogText(TFrameReadResult lResult) {
  switch (lResult) {
    case TFrameReadResult::ShortHeader: return "unable to read the requested number of frame header bytes!";
    case TFrameReadResult::BadHeaderCRC: return "incorrect header CRC";
    case TFrameReadResult::ShortData: return "unable to read the requested number of frame data bytes!";
    case TFrameReadResult::BadDataCRC: return "incorrect data CRC";
    case TFrameReadResult::Ok: break;
  }
  return "";
}

const char* FrameReadEventDetails(TFrameReadResult lResult) {
  switch (lResult) {
    case TFrameReadResult::ShortHeader:
    case TFrameReadResult::ShortData: return "Odczytanie żądanej liczby bajtów z portu nie powiodło się!";
    case TFrameReadResult::BadHeaderCRC: return "Nieprawidłowa suma kontrolna nagłówka ramki komunikacyjnej.";
    case TFrameReadResult::BadDataCRC:
      return "Nieprawidłowa suma kontrolna ciągu danych ramki komunikacyjnej.";
    case TFrameReadResult::Ok: break;
  }
  return "";
}

TFrameReadResult ReadFrame(const TReadBytesFunction& lReadBytes, TZentraFrame& pFrame) {
  uint8_t lHeader[TZentraFrameHeader::kSize];
  if (lReadBytes(lHeader, sizeof lHeader) != sizeof lHeader) return TFrameReadResult::ShortHeader;
  pFrame.Header = TZentraFrameHeader::FromBytes(lHeader);
  if (CalculateCRC32(lHeader, TZentraFrameHeader::kCrcCoveredSize) != pFrame.Header.HeaderCRC)
    return TFrameReadResult::BadHeaderCRC;
  // The limit is tested before the buffer is allocated, so a header cannot ask for more memory
  // than that; the excess is reported as ShortData.
  if (pFrame.Header.DataSize > kMaxReceivedFrameDataSize) return TFrameReadResult::ShortData;
  pFrame.Data.assign(pFrame.Header.DataSize, '\0');
  if (pFrame.Header.DataSize != 0 &&
      lReadBytes(reinterpret_cast<uint8_t*>(pFrame.Data.data()), pFrame.Data.size()) != pFrame.Data.size())
    return TFrameReadResult::ShortData;
  if (CalculateCRC32(pFrame.Data) != pFrame.Header.DataCRC) return TFrameReadResult::BadDataCRC;
  return TFrameReadResult::Ok;
}

void TFrameStreamReader::Feed(const void* lBytes, size_t lLength) {
  fBuffer.append(static_cast<const char*>(lBytes), lLength);
}

bool TFrameStreamReader::Next(TZentraFrame& pFrame, TFrameReadResult& pResult) {
  if (fBuffer.size() < TZentraFrameHeader::kSize) return false;
  const auto* lBytes = reinterpret_cast<const uint8_t*>(fBuffer.data());
  TZentraFrameHeader h = TZentraFrameHeader::FromBytes(lBytes);
  if (CalculateCRC32(lBytes, TZentraFrameHeader::kCrcCoveredSize) != h.HeaderCRC) {
    // Without a valid header the end of the frame is unknown, so there is no point in the buffer
    // to go on from and all of it goes.
    fBuffer.clear();
    pResult = TFrameReadResult::BadHeaderCRC;
    return true;
  }
  if (h.DataSize > kMaxReceivedFrameDataSize) {
    fBuffer.clear();
    pResult = TFrameReadResult::ShortData;
    return true;
  }
  // The incomplete frame stays buffered, and a later call parses its header again. The subtraction
  // cannot wrap, because the buffer holds at least kSize bytes here.
  if (fBuffer.size() - TZentraFrameHeader::kSize < h.DataSize) return false;
  pFrame.Header = h;
  pFrame.Data = fBuffer.substr(TZentraFrameHeader::kSize, h.DataSize);
  fBuffer.erase(0, TZentraFrameHeader::kSize + h.DataSize);
  // A frame with a bad data CRC has already been removed, so the next call starts at the following
  // frame.
  pResult = CalculateCRC32(pFrame.Data) == h.DataCRC ? TFrameReadResult::Ok : TFrameReadResult::BadDataCRC;
  return true;
}
