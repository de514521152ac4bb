/*
 * Converts frames between their memory form and the bytes on the wire. Outgoing frames go from
 * MakeFrame through PrepareFrameForSending, which compresses, encrypts and checksums, to
 * FrameToBytes; incoming ones are parsed by FromBytes and, once the reader has checked their CRCs,
 * restored by DecodeFrameData in the reverse order. Numbers are little-endian at fixed offsets.
 * The compressor and the inflater belong to the calling thread and are reused between frames, so
 * they need no lock.
 */
#include "kernel_link/ZentraFrame_Code.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <limits>
#include <utility>

#include "common/CommonUtils.hpp"

namespace {

KESTROW_EXCEPTION_CLASS(EZDecompressionError, Exception);
KESTROW_EXCEPTION_CLASS(EZCompressionError, Exception);
KESTROW_EXCEPTION_CLASS(EReadError, Exception);

// Low byte first, whatever the machine's own order: 0x1234 is stored as 34 12.
void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void PutGuid(uint8_t* p, const TGUID& g) {
  auto b = GuidToBytes(g);
  std::memcpy(p, b.data(), 16);
}

// One compressor and one inflate stream per thread, reused for every frame:
// a fresh one per frame costs a quarter megabyte of state allocated, zeroed
// and handed back to the system each time.
//
// The compressor is libdeflate's: its zlib streams at level 9 are smaller
// than zlib's own at the best level on the part documents of pictures (XML
// with Base64) and take a quarter of the time; any zlib inflate reads them.
constexpr int kDeflateLevel = 9;

class TDeflater {
 public:
  TDeflater() : fCompressor(libdeflate_alloc_compressor(kDeflateLevel)) {}
  ~TDeflater() { libdeflate_free_compressor(fCompressor); }
  TDeflater(const TDeflater&) = delete;
  TDeflater& operator=(const TDeflater&) = delete;

  // Replaces pData by its zlib stream. The stream is written into a buffer
  // kept from the previous frame, which then trades places with the input:
  // once the sizes have been seen, nothing is allocated or zero-filled.
  void Compress(std::string& pData) {
    // The constructor does not throw on a failed allocation; the null pointer is noticed here
    // instead, when a frame is compressed.
    if (!fCompressor) throw EZCompressionError(zError(Z_MEM_ERROR));
    const size_t lBound = libdeflate_zlib_compress_bound(fCompressor, pData.size());
    if (fOut.size() < lBound) fOut.resize(lBound);
    // The output has room for the whole stream, so it cannot fail for space.
    const size_t lSize =
        libdeflate_zlib_compress(fCompressor, pData.data(), pData.size(), fOut.data(), lBound);
    if (lSize == 0) throw EZCompressionError(zError(Z_BUF_ERROR));
    // The text is cut to the real stream length before the swap, because its length becomes the
    // frame's data size. The old buffer of pData then serves for the next output.
    fOut.resize(lSize);
    pData.swap(fOut);
  }

 private:
  libdeflate_compressor* const fCompressor;
  std::string fOut;
};

class TInflater {
 public:
  // A failed inflateInit is remembered and reported by Inflate at each use; the destructor must
  // not end a stream that was never set up.
  TInflater() { fReady = inflateInit(&fStream) == Z_OK; }
  ~TInflater() {
    if (fReady) inflateEnd(&fStream);
  }
  TInflater(const TInflater&) = delete;
  TInflater& operator=(const TInflater&) = delete;

  // Inflates one zlib stream and keeps exactly lSize bytes of its output.
  std::string Inflate(const std::string& lData, uint32_t lSize) {
    if (lSize > kMaxReceivedFrameDataSize) throw EZDecompressionError("uncompressed frame data too large");
    // The reset also clears what a damaged or cut-off earlier stream left behind.
    if (!fReady || inflateReset(&fStream) != Z_OK)
      throw EZDecompressionError("inflate initialisation failed");
    std::string lOut(lSize, '\0');
    fStream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(lData.data()));
    fStream.avail_in = static_cast<uInt>(lData.size());
    fStream.next_out = reinterpret_cast<Bytef*>(lOut.data());
    fStream.avail_out = static_cast<uInt>(lSize);
    int lRc = Z_OK;
    // The loop ends when lSize bytes are there, even if the stream holds more; the surplus is
    // ignored.
    while (fStream.avail_out > 0) {
      lRc = inflate(&fStream, Z_NO_FLUSH);
      if (lRc == Z_STREAM_END) break;
      if (lRc != Z_OK) break;  // includes Z_BUF_ERROR: no progress possible
    }
    size_t lProduced = lSize - fStream.avail_out;
    // Z_BUF_ERROR is let through here and caught as a short result: if 1000 bytes were announced
    // and the input ran out after 900, avail_out is 100 and lProduced 900, which throws below.
    if (lRc != Z_OK && lRc != Z_STREAM_END && lRc != Z_BUF_ERROR)
      throw EZDecompressionError(fStream.msg ? fStream.msg : zError(lRc));
    if (lProduced < lSize) throw EReadError("Stream read error");
    return lOut;
  }

 private:
  z_stream fStream{};
  bool fReady = false;
};

void Compress(std::string& pData) {
  thread_local TDeflater tDeflater;
  tDeflater.Compress(pData);
}

std::string Inflate(const std::string& lData, uint32_t lSize) {
  thread_local TInflater tInflater;
  return tInflater.Inflate(lData, lSize);
}

}  // namespace

// The fields are packed without padding, so the offsets are part of the protocol and FromBytes has
// to use the same ones. Each offset is the previous one plus that field's size: the 16-byte GUID
// at 39 ends just before PartIndex at 55, and HeaderCRC at 71 reaches up to byte 74.
std::array<uint8_t, TZentraFrameHeader::kSize> TZentraFrameHeader::ToBytes() const {
  std::array<uint8_t, kSize> b{};
  PutU16(&b[0], FrameType);
  PutGuid(&b[2], SourceModuleGUID);
  PutGuid(&b[18], DestinationModuleGUID);
  PutU16(&b[34], SourceInstallationNumber);
  PutU16(&b[36], DestinationInstallationNumber);
  b[38] = Direction;
  PutGuid(&b[39], FrameGUID);
  PutU16(&b[55], PartIndex);
  b[57] = Encryption;
  b[58] = Compression;
  PutU32(&b[59], UncompressedSize);
  PutU32(&b[63], DataSize);
  PutU32(&b[67], DataCRC);
  PutU32(&b[71], HeaderCRC);
  return b;
}

TZentraFrameHeader TZentraFrameHeader::FromBytes(const uint8_t* b) {
  TZentraFrameHeader h;
  h.FrameType = GetU16(&b[0]);
  h.SourceModuleGUID = GuidFromBytes(&b[2]);
  h.DestinationModuleGUID = GuidFromBytes(&b[18]);
  h.SourceInstallationNumber = GetU16(&b[34]);
  h.DestinationInstallationNumber = GetU16(&b[36]);
  h.Direction = b[38];
  h.FrameGUID = GuidFromBytes(&b[39]);
  h.PartIndex = GetU16(&b[55]);
  h.Encryption = b[57];
  h.Compression = b[58];
  h.UncompressedSize = GetU32(&b[59]);
  h.DataSize = GetU32(&b[63]);
  h.DataCRC = GetU32(&b[67]);
  h.HeaderCRC = GetU32(&b[71]);
  return h;
}

// Serialises the header afresh, so the covered fields must have their final values before this is
// called.
uint32_t TZentraFrameHeader::CalculateHeaderCRC() const {
  auto b = ToBytes();
  return CalculateCRC32(b.data(), kCrcCoveredSize);
}

uint32_t CalculateCRC32(const void* lBytes, size_t lLength) {
  if (lLength == 0) return 0;
  uLong lCrc = crc32(0L, Z_NULL, 0);
  const auto* p = static_cast<const Bytef*>(lBytes);
  // crc32 takes a 32-bit length; feed larger blocks in pieces.
  while (lLength > 0) {
    uInt lChunk = lLength > std::numeric_limits<uInt>::max() ? std::numeric_limits<uInt>::max()
                                                             : static_cast<uInt>(lLength);
    lCrc = crc32(lCrc, p, lChunk);
    p += lChunk;
    lLength -= lChunk;
  }
  return static_cast<uint32_t>(lCrc);
}

TZentraFrame MakeFrame(uint16_t lFrameType, const TGUID& lFrameGUID, std::string lData, uint8_t lDirection,
                       const TGUID& lDestinationModuleGUID, uint16_t lDestinationInstallationNumber,
                       const TFrameIdentity& lSelf) {
  TZentraFrame f;
  f.Header.FrameType = lFrameType;
  f.Header.FrameGUID = lFrameGUID;
  f.Header.Direction = lDirection;
  f.Header.DestinationModuleGUID = lDestinationModuleGUID;
  f.Header.DestinationInstallationNumber =
      lDestinationInstallationNumber != 0 ? lDestinationInstallationNumber : lSelf.InstallationNumber;
  f.Header.SourceModuleGUID = lSelf.ModuleGUID;
  f.Header.SourceInstallationNumber = lSelf.InstallationNumber;
  f.Header.PartIndex = 0;
  f.Data = std::move(lData);
  return f;
}

// Data is prepared once, even if the same frame is sent again; compressing or encrypting it twice
// would make it unreadable to DecodeFrameData. The header CRC is made anew each time, because
// SendReply may have changed the addresses since.
void PrepareFrameForSending(TZentraFrame& pFrame, const TFrameSecurity& lSecurity) {
  if (!pFrame.DataPrepared) PrepareFrameData(pFrame, lSecurity);
  pFrame.Header.HeaderCRC = pFrame.Header.CalculateHeaderCRC();
}

// Compression comes before encryption, since encrypted bytes hardly shrink. DataSize and DataCRC
// describe the final bytes, so the receiver can check them before decoding.
void PrepareFrameData(TZentraFrame& pFrame, const TFrameSecurity& lSecurity) {
  auto& h = pFrame.Header;
  h.UncompressedSize = static_cast<uint32_t>(pFrame.Data.size());
  // Data of 100 bytes goes out uncompressed, 101 bytes are compressed; UncompressedSize is set in
  // both cases.
  if (pFrame.Data.size() <= 100) {
    h.Compression = 0;
  } else {
    Compress(pFrame.Data);
    h.Compression = 1;
  }
  h.Encryption = 0;
  // Empty data is not marked as encrypted, and DecodeFrameData accepts such frames even with
  // security enabled.
  if (lSecurity.Enabled && !pFrame.Data.empty()) {
    if (!CryptFrameData(pFrame.Data, lSecurity, h.FrameType)) throw Exception("Frame encryption error!");
    h.Encryption = 1;
  }
  h.DataSize = static_cast<uint32_t>(pFrame.Data.size());
  h.DataCRC = CalculateCRC32(pFrame.Data);
  pFrame.DataPrepared = true;
}

std::string FrameToBytes(const TZentraFrame& lFrame) {
  auto lHeader = lFrame.Header.ToBytes();
  std::string lOut;
  lOut.reserve(TZentraFrameHeader::kSize + lFrame.Data.size());
  lOut.append(reinterpret_cast<const char*>(lHeader.data()), lHeader.size());
  lOut.append(lFrame.Data, 0, lFrame.Header.DataSize);
  return lOut;
}

// Undoes encryption first, then compression. The header is not updated: DataSize keeps the size on
// the wire, and after this call the length of Data is the one to use.
void DecodeFrameData(TZentraFrame& pFrame, const TFrameSecurity& lSecurity) {
  auto& h = pFrame.Header;
  if (h.Encryption != 0) {
    if (h.Encryption != 1) throw Exception("Nieznany typ szyfrowania ramki!");
    if (!CryptFrameData(pFrame.Data, lSecurity, h.FrameType))
      throw Exception("Błąd deszyfracji ramki komunikacyjnej!");
  } else if (h.DataSize > 0 && lSecurity.Enabled) {
    // With security enabled, plain data is refused, but frames without data, such as
    // acknowledgements, pass.
    throw Exception("Odebrano niezaszyfrofaną ramkę. Ramka została odrzucona.");
  }
  if (h.UncompressedSize != 0 && h.Compression != 0) {
    if (h.Compression != 1)
      throw Exception("Nieobsługiwany typ kompresji danych odebranej ramki komunikacyjnej!");
    pFrame.Data = Inflate(pFrame.Data, h.UncompressedSize);
  }
}
