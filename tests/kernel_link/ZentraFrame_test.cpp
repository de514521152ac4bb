// Frame codec: header layout, CRCs, compression, cipher, reading from a stream.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <zlib.h>

#include "common/CommonUtils.hpp"
#include "kernel_link/FrameReader_Code.hpp"
#include "kernel_link/FrameVectors_Code.hpp"
#include "kernel_link/ZentraFrame_Code.hpp"
#include "queues/MultimediaBuffer_Code.hpp"

namespace {

// Takes frames through the codec in both directions. MakeFrame fills the header,
// PrepareFrameForSending compresses, then enciphers, and sets sizes and CRCs, and FrameToBytes
// gives the wire form; ReadFrame or TFrameStreamReader checks the CRCs and DecodeFrameData undoes
// cipher and compression. Header fields must be final before PrepareFrameForSending, and data that
// was read stays encoded until DecodeFrameData. The failure tests step in between two stages to
// damage or forge a frame. Pinned bytes fix the wire format, because a round trip would still pass
// if both directions changed alike.
TFrameIdentity Self() {
  TFrameIdentity lSelf;
  StringToGuid("{11111111-2222-3333-4455-66778899AABB}", lSelf.ModuleGUID);
  lSelf.InstallationNumber = 77;
  return lSelf;
}

// Each call draws a new frame GUID, so two frames with the same text still differ in their
// headers; compare Data, not whole wire strings. Tests that skip PrepareFrameForSending set the
// header fields they need by hand.
TZentraFrame Build(const std::string& lData, uint16_t lType = ftSignal) {
  return MakeFrame(lType, NewGuid(), lData, fdData, TGUID{}, 0, Self());
}

// Reads from a byte string like a stream that may run dry.
TReadBytesFunction Reader(const std::string& lBytes, size_t& pPos) {
  // Both arguments are captured by reference: the bytes and the position must outlive the returned
  // function, so a temporary string must not be passed. The caller can also see from the position
  // how far the reading went. A count below the one asked for marks the end: with 74 bytes left, a
  // request for 75 returns 74, and the next returns 0.
  return [&lBytes, &pPos](uint8_t* pBuffer, size_t lCount) {
    // The position must never pass the end, or this unsigned subtraction would wrap to a huge
    // count. Taking the smaller of the two values keeps it so.
    size_t n = std::min(lCount, lBytes.size() - pPos);
    std::memcpy(pBuffer, lBytes.data() + pPos, n);
    pPos += n;
    return n;
  };
}

// Turns an exception into its text so that a table of cases can compare it; the marker text stands
// for a call that returned normally. Exceptions not derived from std::exception pass through and
// fail the test.
std::string Message(const std::function<void()>& lFn) {
  try {
    lFn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no exception>";
}

}  // namespace

TEST(FrameCodec, Crc32) {
  EXPECT_EQ(CalculateCRC32("abc", 3), 0x352441C2u);
  EXPECT_EQ(CalculateCRC32("", 0), 0u);
  // The usual check value of CRC-32, the variant zlib uses.
  EXPECT_EQ(CalculateCRC32(std::string("123456789")), 0xCBF43926u);
}

TEST(FrameCodec, HeaderLayoutIsPackedLittleEndian) {
  // Neighbouring bytes get different values, so swapped fields or a wrong byte order show up in
  // the checks below.
  TZentraFrameHeader h;
  h.FrameType = 0x1234;
  StringToGuid("{01020304-0506-0708-090A-0B0C0D0E0F10}", h.SourceModuleGUID);
  StringToGuid("{A1A2A3A4-B1B2-C1C2-D1D2-D3D4D5D6D7D8}", h.DestinationModuleGUID);
  h.SourceInstallationNumber = 0xABCD;
  h.DestinationInstallationNumber = 0x0102;
  h.Direction = 9;
  StringToGuid("{F0E0D0C0-B0A0-9080-7060-504030201000}", h.FrameGUID);
  h.PartIndex = 0x0304;
  h.Encryption = 1;
  h.Compression = 1;
  h.UncompressedSize = 0x11223344;
  h.DataSize = 0x55667788;
  h.DataCRC = 0x99AABBCC;
  h.HeaderCRC = 0xDDEEFF00;
  auto b = h.ToBytes();
  // The fields without padding: 2 for the type, 16 + 16 for the module GUIDs, 2 + 2 for the
  // installation numbers, 1 for the direction, 16 for the frame GUID, 2 for the part, 1 + 1 for
  // the flags and 4 * 4 for sizes and CRCs give 75. The offsets below follow from the same sum;
  // the frame GUID, for example, starts at 2 + 32 + 4 + 1 = 39.
  ASSERT_EQ(b.size(), 75u);
  EXPECT_EQ(b[0], 0x34);
  EXPECT_EQ(b[1], 0x12);
  // GUID: Data1 little-endian, Data2, Data3 little-endian, Data4 in order.
  const uint8_t lSource[16] = {4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(std::memcmp(&b[2], lSource, 16), 0);
  EXPECT_EQ(b[18], 0xA4);
  EXPECT_EQ(b[34], 0xCD);
  EXPECT_EQ(b[35], 0xAB);
  EXPECT_EQ(b[36], 0x02);
  EXPECT_EQ(b[38], 9);
  EXPECT_EQ(b[39], 0xC0);
  EXPECT_EQ(b[55], 0x04);
  EXPECT_EQ(b[56], 0x03);
  EXPECT_EQ(b[57], 1);
  EXPECT_EQ(b[58], 1);
  EXPECT_EQ(b[59], 0x44);
  EXPECT_EQ(b[62], 0x11);
  EXPECT_EQ(b[63], 0x88);
  EXPECT_EQ(b[67], 0xCC);
  EXPECT_EQ(b[71], 0x00);
  EXPECT_EQ(b[74], 0xDD);

  // FromBytes gets a bare pointer, so the caller must supply a full header of 75 bytes. It does
  // not check the header CRC: the made-up value set above comes back unchanged.
  TZentraFrameHeader r = TZentraFrameHeader::FromBytes(b.data());
  EXPECT_EQ(r.ToBytes(), b);
  EXPECT_TRUE(r.FrameGUID == h.FrameGUID);
  EXPECT_EQ(r.HeaderCRC, h.HeaderCRC);
}

TEST(FrameCodec, MakeFrameFillsIdentityAndDestination) {
  TGUID lDest = NewGuid();
  TGUID lFrameGuid = NewGuid();
  auto f = MakeFrame(ftStatus, lFrameGuid, "x", fdData, lDest, 0, Self());
  EXPECT_EQ(f.Header.DestinationInstallationNumber, 77);  // 0 means our own
  EXPECT_EQ(f.Header.SourceInstallationNumber, 77);
  EXPECT_TRUE(f.Header.SourceModuleGUID == Self().ModuleGUID);
  EXPECT_TRUE(f.Header.DestinationModuleGUID == lDest);
  EXPECT_TRUE(f.Header.FrameGUID == lFrameGuid);
  EXPECT_EQ(f.Header.PartIndex, 0);
  // A number other than 0 is used as given, though our own is 77.
  auto g = MakeFrame(ftStatus, lFrameGuid, "x", fdData, lDest, 5, Self());
  EXPECT_EQ(g.Header.DestinationInstallationNumber, 5);
}

TEST(FrameCodec, EmptyDataFrameHasZeroSizesAlsoWithSecurity) {
  for (bool lSecure : {false, true}) {
    auto f = Build("");
    // Without data there is nothing to compress or encipher, so both flags stay 0 even with
    // security on, and the frame is the bare header.
    PrepareFrameForSending(f, TFrameSecurity{lSecure, "", 0xC3A5});
    EXPECT_EQ(f.Header.DataSize, 0u);
    EXPECT_EQ(f.Header.DataCRC, 0u);
    EXPECT_EQ(f.Header.Compression, 0);
    EXPECT_EQ(f.Header.Encryption, 0);
    EXPECT_EQ(FrameToBytes(f).size(), 75u);
  }
}

TEST(FrameCodec, CompressionThreshold) {
  // Compression starts above 100 bytes, not at 100. The length alone decides, and UncompressedSize
  // is filled in either way.
  struct Case {
    size_t size;
    uint8_t compression;
  } lCases[] = {{1, 0}, {100, 0}, {101, 1}, {5000, 1}};
  for (auto c : lCases) {
    auto f = Build(std::string(c.size, 'A'));
    PrepareFrameForSending(f, TFrameSecurity{});
    EXPECT_EQ(f.Header.Compression, c.compression) << c.size;
    EXPECT_EQ(f.Header.UncompressedSize, c.size);
    EXPECT_EQ(f.Header.DataSize, f.Data.size());
    // The CRC covers the data as sent, after compression, so a reader can check it before it
    // inflates anything.
    EXPECT_EQ(f.Header.DataCRC, CalculateCRC32(f.Data));
    EXPECT_EQ(f.Header.HeaderCRC, f.Header.CalculateHeaderCRC());
    if (c.compression) {
      // An RFC 1950 stream at the best level starts with 0x78 0xDA.
      EXPECT_EQ(static_cast<uint8_t>(f.Data[0]), 0x78);
      EXPECT_EQ(static_cast<uint8_t>(f.Data[1]), 0xDA);
    } else {
      EXPECT_EQ(f.Data, std::string(c.size, 'A'));
    }
  }
  // Incompressible data is still sent compressed.
  std::string lNoise;
  uint32_t x = 1;
  // A fixed seed gives the same bytes in every run, and unsigned overflow is well defined. The top
  // byte is taken because the low bits of such a generator repeat after short periods.
  for (int i = 0; i < 101; ++i) lNoise += static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  auto f = Build(lNoise);
  PrepareFrameForSending(f, TFrameSecurity{});
  EXPECT_EQ(f.Header.Compression, 1);
  // DataSize may therefore exceed UncompressedSize; a reader must not take that for an error.
  EXPECT_GT(f.Data.size(), lNoise.size());
}

// The codec keeps its compressor and inflate stream from frame to frame;
// every frame must still come out the same each time, be a zlib stream that
// zlib itself inflates (as the Kernel does) and be no larger than zlib's own
// at its best level, and a damaged frame must leave nothing behind for the
// following one.
TEST(FrameCodec, SuccessiveFramesCompressAndInflateAsFreshStreams) {
  auto lZlibBest = [](const std::string& lData) {
    // compressBound gives the worst case, so the output buffer cannot be too small; compress2 then
    // replaces n with the real length.
    uLongf n = compressBound(static_cast<uLong>(lData.size()));
    std::string lOut(n, '\0');
    EXPECT_EQ(
        compress2(reinterpret_cast<Bytef*>(lOut.data()), &n, reinterpret_cast<const Bytef*>(lData.data()),
                  static_cast<uLong>(lData.size()), Z_BEST_COMPRESSION),
        Z_OK);
    lOut.resize(n);
    return lOut;
  };
  auto lZlibInflate = [](const std::string& lStream, size_t lSize) {
    // The spare byte lets a stream that yields one byte too many show up as a difference in the
    // text; a still longer one fails with a zlib error.
    std::string lOut(lSize + 1, '\0');
    uLongf n = static_cast<uLongf>(lOut.size());
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(lOut.data()), &n,
                         reinterpret_cast<const Bytef*>(lStream.data()), static_cast<uLong>(lStream.size())),
              Z_OK);
    lOut.resize(n);
    return lOut;
  };
  std::string lRepeated;
  for (int i = 0; i < 3000; ++i) lRepeated += "<Signal>" + std::to_string(i % 17) + "</Signal>";
  std::string lNoise;
  uint32_t x = 7;
  // 70000 bytes go past both the 32 KB window of deflate and the 65535 bytes that one stored block
  // can hold.
  for (int i = 0; i < 70000; ++i) lNoise += static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  // A part of a picture: its bytes in Base64 within the part document.
  TMultimediaFramePart lPart;
  lPart.fId = NewGuid();
  lPart.fHardwareNumber = "HN-7";
  lPart.fMediaType = 1;
  // 210000 bytes become 280000 Base64 characters. The noise repeats, but farther back than the
  // deflate window reaches, so the gain has to come from coding 64 symbols in fewer bits.
  const std::string lPartDocument = MultimediaPartBody(lPart, lNoise + lNoise + lNoise);
  const std::string lCases[] = {std::string(101, 'A'), lRepeated, lNoise,
                                std::string(300, 'q'), lRepeated, lPartDocument};
  auto lRun = [&] {
    std::vector<std::string> lFirst;
    for (int lRound = 0; lRound < 2; ++lRound) {
      for (size_t i = 0; i < std::size(lCases); ++i) {
        const std::string& lData = lCases[i];
        auto f = Build(lData);
        PrepareFrameForSending(f, TFrameSecurity{});
        // Round 0 records each result and compares it with itself; the real comparison comes in
        // round 1, where the first case follows the large part document instead of a new stream.
        if (lRound == 0) lFirst.push_back(f.Data);
        EXPECT_EQ(f.Data, lFirst[i]) << lData.size();
        EXPECT_EQ(lZlibInflate(f.Data, lData.size()), lData) << lData.size();
        EXPECT_LE(f.Data.size(), lZlibBest(lData).size()) << lData.size();
        // A truncated stream in between must not spoil the next frame.
        TZentraFrame lBroken = f;
        // DecodeFrameData is called directly, without the CRC check of the readers, so the
        // decoding itself has to notice that the stream ends early.
        lBroken.Data.resize(lBroken.Data.size() / 2);
        EXPECT_NE(Message([&] { DecodeFrameData(lBroken, TFrameSecurity{}); }), "<no exception>");
        DecodeFrameData(f, TFrameSecurity{});
        EXPECT_EQ(f.Data, lData);
      }
    }
  };
  lRun();
  // Threads have streams of their own.
  std::thread a(lRun), b(lRun);
  // The lambda refers to locals of this test, so both threads must end before the test returns.
  a.join();
  b.join();
}

// The same status frame as zlib compressed it at its best level (as the
// driver sent it before): the compressor's output may differ, the frame still
// decodes to the same data.
TEST(FrameCodec, FrameCompressedByZlibStillDecodes) {
  // 181 bytes: a header of 75 and 106 bytes of data (0x6A), which inflate to 219 (0xDB), the
  // length of the document put together below.
  const std::string lWire =
      "C4093C2D1E0F5A4B78698796A5B4C3D2E1F00000000000000000000000000000"
      "0000410141010133221100554477668899AABBCCDDEEFF00000101DB0000006A"
      "00000068A4C6D948AE88F331A3E12F81D5D8D225BB5A46D3DEE41514297A1575"
      "DF7FB253D674011CDE37AC8A4D06560A4F4243160D40F31BCD54ADEE05789B49"
      "905E4408E5AE56E2242CB403965BAF0A112DF5B00A979D8634DCFECA5C6CB1C2"
      "C57EDE6B15127A145913C2BCDADD6AEBC7472DE68E";
  std::string lBytes;
  // Two hex digits make one byte, so the text must have an even number of digits.
  for (size_t i = 0; i < lWire.size(); i += 2)
    lBytes += static_cast<char>(std::stoi(lWire.substr(i, 2), nullptr, 16));
  TFrameStreamReader lReader;
  lReader.Feed(lBytes.data(), lBytes.size());
  TZentraFrame f;
  TFrameReadResult r;
  ASSERT_TRUE(lReader.Next(f, r));
  ASSERT_EQ(r, TFrameReadResult::Ok);
  DecodeFrameData(f, TFrameSecurity{true, "Kestrow-Test-Key", 0xC3A5});
  std::string lExpected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Data><Mode>Active</Mode>";
  for (int i = 0; i < 6; ++i) lExpected += "<Status>OK</Status>";
  EXPECT_EQ(f.Data, lExpected + "<SystemTime>1700000000</SystemTime></Data>");
}

TEST(FrameCodec, EncryptionWithEmptyKeyFails) {
  auto f = Build("data");
  EXPECT_EQ(Message([&] {
              PrepareFrameForSending(f, TFrameSecurity{true, "", 0xC3A5});
            }),
            "Frame encryption error!");
}

TEST(FrameCodec, SameDataUnderTwoFrameTypesDiffersOnTheWire) {
  TFrameSecurity lSec{true, "klucz", 0xC3A5};
  // The frame type goes into the cipher's IV, so the same 17 bytes meet a different keystream
  // under each type. The cipher keeps the length, hence the equal sizes.
  auto a = Build("<Data>same</Data>", ftStatus);
  auto b = Build("<Data>same</Data>", ftSignal);
  PrepareFrameForSending(a, lSec);
  PrepareFrameForSending(b, lSec);
  EXPECT_EQ(a.Header.Encryption, 1);
  EXPECT_EQ(a.Data.size(), b.Data.size());
  EXPECT_NE(a.Data, b.Data);
  EXPECT_NE(a.Data, "<Data>same</Data>");
}

TEST(FrameCodec, DecodingFailures) {
  TFrameSecurity lOff{};
  TFrameSecurity lOn{true, "klucz", 0xC3A5};
  struct Case {
    const char* name;
    uint8_t encryption, compression;
    uint32_t uncompressed;
    bool secure;
    std::string key;
    const char* message;
  } lCases[] = {
      {"unknown cipher", 2, 0, 0, false, "", "Nieznany typ szyfrowania ramki!"},
      {"unknown compression", 0, 2, 10, false, "",
       "Nieobsługiwany typ kompresji danych odebranej ramki komunikacyjnej!"},
      {"clear frame while secure", 0, 0, 0, true, "klucz",
       "Odebrano niezaszyfrofaną ramkę. Ramka została odrzucona."},
      {"enciphered, no key", 1, 0, 0, false, "", "Błąd deszyfracji ramki komunikacyjnej!"},
  };
  for (const auto& c : lCases) {
    // The frame never goes through PrepareFrameForSending: its data stays plain and only the
    // header claims otherwise. Each row must fail on that claim, with its own message.
    TZentraFrame f = Build("payload");
    f.Header.Encryption = c.encryption;
    f.Header.Compression = c.compression;
    f.Header.UncompressedSize = c.uncompressed;
    // The length of "payload".
    f.Header.DataSize = 7;
    TFrameSecurity lSec{c.secure, c.key, 0xC3A5};
    EXPECT_EQ(Message([&] { DecodeFrameData(f, lSec); }), c.message) << c.name;
  }
  // Compression 1 with UncompressedSize 0 is taken as it is.
  TZentraFrame f = Build("not a zlib stream");
  f.Header.Compression = 1;
  f.Header.UncompressedSize = 0;
  f.Header.DataSize = static_cast<uint32_t>(f.Data.size());
  DecodeFrameData(f, lOff);
  EXPECT_EQ(f.Data, "not a zlib stream");
  // A damaged zlib stream raises.
  TZentraFrame g = Build(std::string(300, 'z'));
  PrepareFrameForSending(g, lOff);
  // Byte 5 lies behind the two-byte zlib header, so the damage hits the compressed data itself.
  g.Data[5] ^= 0x55;
  EXPECT_NE(Message([&] { DecodeFrameData(g, lOff); }), "<no exception>");
  // Enciphered frames are deciphered whatever the local setting says.
  TZentraFrame h = Build("secret");
  PrepareFrameForSending(h, lOn);
  TFrameSecurity lKeyOnly{false, "klucz", 0xC3A5};
  DecodeFrameData(h, lKeyOnly);
  EXPECT_EQ(h.Data, "secret");
}

TEST(FrameCodec, BuildSerialiseReadDecodeRoundTrip) {
  std::string lXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Data><Mode>Żółw</Mode></Data>";
  std::string lLarge;
  for (int i = 0; i < 400; ++i) lLarge += lXml;
  for (bool lSecure : {false, true}) {
    // The three texts take different paths: no data at all, 71 bytes that stay uncompressed, and
    // 400 * 71 = 28400 bytes that are compressed. The Polish letters take two bytes each, so a
    // size counted in characters would fail here.
    for (const std::string& lData : {std::string(), lXml, lLarge}) {
      TFrameSecurity lSec{lSecure, "Kestrow-Test-Key", 0xC3A5};
      TZentraFrame f = Build(lData, ftStatus);
      // Must come before PrepareFrameForSending, which computes the header CRC; a later change
      // would no longer match it.
      f.Header.PartIndex = 3;
      PrepareFrameForSending(f, lSec);
      std::string lWire = FrameToBytes(f);
      ASSERT_EQ(lWire.size(), 75 + f.Header.DataSize);
      size_t lPos = 0;
      TZentraFrame r;
      ASSERT_EQ(ReadFrame(Reader(lWire, lPos), r), TFrameReadResult::Ok);
      DecodeFrameData(r, lSec);
      EXPECT_EQ(r.Data, lData);
      EXPECT_EQ(r.Header.PartIndex, 3);
      EXPECT_EQ(r.Header.FrameType, ftStatus);
      EXPECT_TRUE(r.Header.FrameGUID == f.Header.FrameGUID);
    }
  }
}

TEST(FrameCodec, ReadFrameFailures) {
  TZentraFrame f = Build("hello kernel");
  PrepareFrameForSending(f, TFrameSecurity{});
  const std::string lWire = FrameToBytes(f);
  struct Case {
    std::string bytes;
    TFrameReadResult result;
    const char* log;
  };
  std::string lBadHeader = lWire;
  // Byte 10 lies in the source GUID, where only the CRC can reveal a change.
  lBadHeader[10] ^= 1;
  std::string lBadData = lWire;
  // The data starts at byte 75, so this changes its sixth byte and leaves the header intact.
  lBadData[80] ^= 1;
  Case lCases[] = {
      {lWire.substr(0, 74), TFrameReadResult::ShortHeader,
       "unable to read the requested number of frame header bytes!"},
      {lBadHeader, TFrameReadResult::BadHeaderCRC, "incorrect header CRC"},
      {lWire.substr(0, lWire.size() - 1), TFrameReadResult::ShortData,
       "unable to read the requested number of frame data bytes!"},
      {lBadData, TFrameReadResult::BadDataCRC, "incorrect data CRC"},
  };
  for (const auto& c : lCases) {
    size_t lPos = 0;
    TZentraFrame r;
    EXPECT_EQ(ReadFrame(Reader(c.bytes, lPos), r), c.result) << c.log;
    EXPECT_STREQ(FrameReadLogText(c.result), c.log);
    EXPECT_STRNE(FrameReadEventDetails(c.result), "");
  }
  EXPECT_STREQ(FrameReadEventDetails(TFrameReadResult::BadHeaderCRC),
               "Nieprawidłowa suma kontrolna nagłówka ramki komunikacyjnej.");
}

// A header with valid CRC announcing gigabytes must not make the reader ask
// for (and allocate) that much, nor the decoder inflate into it.
TEST(FrameCodec, OversizedAnnouncedSizesAreRefused) {
  TZentraFrame f = Build("x");
  f.Header.DataSize = 0xFFFFFFF0u;
  auto lHeader = f.Header.ToBytes();
  // Without a matching CRC the reader would stop at BadHeaderCRC and never look at the size. The
  // header is turned into bytes twice: first to compute the CRC, then again to carry it.
  f.Header.HeaderCRC = CalculateCRC32(lHeader.data(), TZentraFrameHeader::kCrcCoveredSize);
  lHeader = f.Header.ToBytes();
  const std::string lWire(reinterpret_cast<const char*>(lHeader.data()), lHeader.size());

  size_t lLargestRequest = 0;
  size_t lPos = 0;
  // Records the largest request passed on to the reader. If it stays within the header size, the
  // announced length was refused before any data was asked for.
  auto lReader = [&](uint8_t* p, size_t n) {
    lLargestRequest = std::max(lLargestRequest, n);
    return Reader(lWire, lPos)(p, n);
  };
  TZentraFrame r;
  EXPECT_EQ(ReadFrame(lReader, r), TFrameReadResult::ShortData);
  EXPECT_LE(lLargestRequest, TZentraFrameHeader::kSize);

  TFrameStreamReader lStream;
  lStream.Feed(lWire.data(), lWire.size());
  TFrameReadResult lResult{};
  // Next reports the frame at once instead of returning false to wait for gigabytes that may never
  // arrive. The buffer is emptied as well.
  ASSERT_TRUE(lStream.Next(r, lResult));
  EXPECT_EQ(lResult, TFrameReadResult::ShortData);
  EXPECT_EQ(lStream.Buffered(), 0u);

  TZentraFrame g = Build("tiny");
  g.Header.Compression = 1;
  g.Header.UncompressedSize = 0xFFFFFFF0u;
  // The data is no zlib stream at all, yet the message is about the size: the limit is checked
  // before inflating begins.
  EXPECT_EQ(Message([&] { DecodeFrameData(g, TFrameSecurity{}); }), "uncompressed frame data too large");
}

TEST(FrameCodec, StreamReaderSplitsFramesFedInPieces) {
  std::string lStream;
  std::vector<std::string> lBodies = {"", "one", std::string(500, 'q')};
  for (const auto& b : lBodies) {
    TZentraFrame f = Build(b);
    PrepareFrameForSending(f, TFrameSecurity{});
    lStream += FrameToBytes(f);
  }
  TFrameStreamReader lReader;
  std::vector<std::string> lGot;
  // Pieces of 7 bytes cut across headers and frames. The first frame is 75 bytes long, so the
  // piece at offset 70 holds its last 5 bytes and the first 2 of the next frame.
  for (size_t i = 0; i < lStream.size(); i += 7) {
    lReader.Feed(lStream.data() + i, std::min<size_t>(7, lStream.size() - i));
    TZentraFrame f;
    TFrameReadResult lResult;
    // Next hands out one frame per call and returns false when it needs more bytes, so it is
    // called until it has nothing left to give.
    while (lReader.Next(f, lResult)) {
      ASSERT_EQ(lResult, TFrameReadResult::Ok);
      DecodeFrameData(f, TFrameSecurity{});
      lGot.push_back(f.Data);
    }
  }
  EXPECT_EQ(lGot, lBodies);
  EXPECT_EQ(lReader.Buffered(), 0u);
  // A corrupt header drops what is buffered.
  std::string lBad = lStream.substr(0, 80);
  lBad[3] ^= 0x40;
  lReader.Feed(lBad.data(), lBad.size());
  TZentraFrame f;
  TFrameReadResult lResult;
  ASSERT_TRUE(lReader.Next(f, lResult));
  EXPECT_EQ(lResult, TFrameReadResult::BadHeaderCRC);
  EXPECT_EQ(lReader.Buffered(), 0u);
}

// The cipher against the VMPC designer's published test vector (key and IV of
// 16 bytes; keystream bytes at four places).
TEST(FrameCodec, VmpcPublishedVector) {
  const uint8_t lKey[16] = {0x96, 0x61, 0x41, 0x0A, 0xB7, 0x97, 0xD8, 0xA9,
                            0xEB, 0x76, 0x7C, 0x21, 0x17, 0x2D, 0xF6, 0xC7};
  const uint8_t lIV[16] = {0x4B, 0x5C, 0x2F, 0x00, 0x3E, 0x67, 0xF3, 0x95,
                           0x57, 0xA8, 0xD2, 0x6F, 0x3D, 0xA2, 0xB1, 0x55};
  // The cipher XORs its keystream into the text in place, so enciphering zeros leaves the
  // keystream itself to compare.
  std::string lStream(102400, '\0');
  ASSERT_TRUE(VmpcCrypt(lStream, std::string(reinterpret_cast<const char*>(lKey), 16), lIV, 16));
  // The cast is needed where char is signed: 0xA8 would otherwise compare as a negative number.
  auto at = [&](size_t i) { return static_cast<uint8_t>(lStream[i]); };
  const std::pair<size_t, uint8_t> lExpected[] = {
      {0, 0xA8},      {1, 0x24},      {2, 0x79},      {3, 0xF5},     {252, 0xB8},  {253, 0xFC},
      {254, 0x66},    {255, 0xA4},    {1020, 0xE0},   {1021, 0x56},  {1022, 0x40}, {1023, 0xA5},
      {102396, 0x81}, {102397, 0xCA}, {102398, 0x49}, {102399, 0x9A}};
  for (auto [i, v] : lExpected) EXPECT_EQ(at(i), v) << "byte " << i;
}

TEST(FrameCodec, KeyLengthCountsOnlyItsLowByte) {
  auto lIV = MakeFrameIV(0xC3A5, ftSignal);
  // 259 mod 256 is 3, so only the first three characters count and the result equals that of
  // "kkk". A length of 256 comes out as 0 and is refused below.
  std::string lKey(256 + 3, 'k');  // length 259 -> 3
  std::string a = "payload", b = "payload";
  ASSERT_TRUE(VmpcCrypt(a, lKey, lIV.data(), lIV.size()));
  ASSERT_TRUE(VmpcCrypt(b, "kkk", lIV.data(), lIV.size()));
  EXPECT_EQ(a, b);
  std::string c = "payload";
  EXPECT_FALSE(VmpcCrypt(c, std::string(256, 'k'), lIV.data(), lIV.size()));  // length 0
  std::string lEmpty;
  EXPECT_TRUE(VmpcCrypt(lEmpty, "", lIV.data(), lIV.size()));
}

// The published known-answer vectors stay what the code produces, and the
// document that publishes them matches the code.
TEST(FrameCodec, KnownAnswerVectors) {
  // Pinned once; a change here breaks compatibility with every Kernel.
  const std::vector<std::string> lPinned = {"4A972E5CB870E1C3878E5D1A64E1D6A7",
                                            "A9E616C0F657F2CA830C9C7A54F95A61",
                                            "A9E616C0F657F2CA034CBC6A5CFD5860",
                                            "30B170F4FCFCC9783C1287A2D2CC443E5214F5D8",
                                            "753D33EA4F235EE67E8405036A2E04E2206FCF18",
                                            "5FAB99601FD1FE288526",
                                            "C4093C2D1E0F5A4B78698796A5B4C3D2E1F00000000000000000000000000000"
                                            "0000410141010133221100554477668899AABBCCDDEEFF000000002000000020"
                                            "00000070C1FD89F3CA3BB23C446174613E3C4D6F64653E4163746976653C2F4D"
                                            "6F64653E3C2F446174613E",
                                            "C4093C2D1E0F5A4B78698796A5B4C3D2E1F00000000000000000000000000000"
                                            "0000410141010133221100554477668899AABBCCDDEEFF000001002000000020"
                                            "000000DC2659533A094928753D33EA4F2329CE629412525C715FCF377E920968"
                                            "E2531A2624148CB1E1E1C7",
                                            "C4093C2D1E0F5A4B78698796A5B4C3D2E1F00000000000000000000000000000"
                                            "0000410141010133221100554477668899AABBCCDDEEFF00000101DB0000006A"
                                            "0000004A2AA938F15A702731A3E12F81D5D8D225BB5A46D3DEE41514297A1575"
                                            "DF7FB253D674011CDE37AC8A4D06560A4F4243160D40F31BCD54ADEE05789B49"
                                            "905E4408E5AE56E2242CB403965BAF0A112DF5B00A979D8634DCFECA5C6CB1C2"
                                            "C57EDE6B15127A9484377160F4ECC47CC7472DE68E"};
  auto lVectors = KnownAnswerVectors();
  // Has to stop the test on a mismatch, because the loop indexes both lists with the same number.
  ASSERT_EQ(lVectors.size(), lPinned.size());
  for (size_t i = 0; i < lVectors.size(); ++i) EXPECT_EQ(lVectors[i].Hex, lPinned[i]) << lVectors[i].Title;

  // The document is read from the source tree at run time, so the tests need that tree in place.
  auto lDocPath = std::filesystem::path(KESTROW_SOURCE_DIR) / "docs" / "kernel_protocol_vectors.md";
  std::ifstream lDoc(lDocPath);
  ASSERT_TRUE(lDoc.good()) << lDocPath;
  std::stringstream lText;
  lText << lDoc.rdbuf();
  // The whole text is compared, line endings included. A change to the vectors or to the document
  // alone fails here; the two have to change together.
  EXPECT_EQ(lText.str(), KnownAnswerVectorsMarkdown());
}
