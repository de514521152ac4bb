/*
 * Checks how a multipart request body is split into parts and how each part is decoded before a
 * handler gets it. A recorder stands in for the handler: for each part the walk calls PartStarted,
 * then Part with the decoded body, then PartFinished, and it can be told to stop or to throw. The
 * tests compare what was recorded with hand-built bodies that share one boundary. Failures come in
 * two kinds that callers must handle separately: a result value for a missing boundary or an early
 * closing line, and an EMimeError for bodies that cannot be read or go beyond a limit.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/Base64_Code.hpp"
#include "intake/SignalIn_Mime.hpp"

namespace {

// The boundary must match the "--XyZ" lines that Part and the tests write by hand.
const char* const kType = "multipart/form-data; boundary=XyZ";

// Records what the walk hands over.
class TRecorder : public IPartHandler {
 public:
  // Holds copies, because the tests look at the parts after the walk has returned, when the
  // decoder and the body view of a part may be gone.
  struct TPart {
    std::string FileName;
    std::string Body;
    std::string ContentType;
  };
  void PartStarted() override { ++Started; }
  void Part(const TMIME& lDecoder, std::string_view lBody) override {
    Parts.push_back({lDecoder.FileName(), std::string(lBody), lDecoder.Header("content-type")});
    // The part is stored before the throw, so the failing part is counted in Parts. ThrowOnPart
    // counts from 1; its default 0 never matches, since the list has at least one entry here.
    if (ThrowOnPart == static_cast<int>(Parts.size())) throw std::runtime_error("handler failed");
  }
  // Also called while an exception is on its way out of the walk, where a second exception would
  // end the program; hence noexcept.
  void PartFinished() noexcept override { ++Finished; }
  // With StopAfter at 0 the walk runs to its end.
  bool StopWalk() override { return StopAfter != 0 && static_cast<int>(Parts.size()) >= StopAfter; }

  std::vector<TPart> Parts;
  int Started = 0;
  int Finished = 0;
  int StopAfter = 0;
  int ThrowOnPart = 0;
};

// Each header line in lHeaders must bring its own line break, as the one added after it forms the
// blank line that ends the header. The break after the body belongs to the next boundary line and
// must not show up in the recorded body.
std::string Part(const std::string& lHeaders, const std::string& lBody) {
  return "--XyZ\r\n" + lHeaders + "\r\n" + lBody + "\r\n";
}

// Parameter names match in any case, a semicolon inside quotes does not split the value, and a
// backslash takes the next character literally. A parameter that is absent gives an empty string,
// the same as an empty one. MediaType trims blanks but keeps upper and lower case, so callers must
// compare it accordingly.
TEST(MimeTest, HeaderParameters) {
  EXPECT_EQ(HeaderParameter("multipart/form-data; boundary=abc", "boundary"), "abc");
  EXPECT_EQ(HeaderParameter("multipart/form-data;Boundary=\"a;b c\"", "boundary"), "a;b c");
  EXPECT_EQ(HeaderParameter("form-data; name=\"f\"; filename=\"x\\\"y.jpg\"", "filename"), "x\"y.jpg");
  // The name has to match in full: "filename*" is another parameter and its encoded value is not
  // used.
  EXPECT_EQ(HeaderParameter("form-data; name=\"f\"; filename*=utf-8''a.jpg", "filename"), "");
  EXPECT_EQ(HeaderParameter("\"quoted;value\"; filename=a.jpg ", "filename"), "a.jpg");
  EXPECT_EQ(HeaderParameter("multipart/form-data", "boundary"), "");
  EXPECT_EQ(MediaType(" Multipart/Form-Data ; boundary=x"), "Multipart/Form-Data");
  EXPECT_EQ(MediaType("text/xml"), "text/xml");
}

TEST(MimeTest, PartsWithTheirNamesAndExactBodies) {
  // The length is given because the data holds a zero byte, at which a plain C string would end.
  // The line "--XyZx" only begins like the boundary, so it must stay in the body, as must the
  // single carriage return.
  const std::string lBinary("\xFF\xD8\r\n--XyZx\r\n\0\r\xFF\xD9", 15);
  const std::string lBody =
      "preamble line\r\n" +
      Part("Content-Disposition: form-data; name=\"event\"\r\nContent-Type: text/xml\r\n", "<event/>") +
      Part("Content-Disposition: form-data; name=\"img\"; filename=\"a.jpg\"\r\n", lBinary) +
      Part("Content-Type: image/jpeg; name=b.jpg\r\n", "") + "--XyZ--\r\nepilogue";
  TRecorder r;
  ASSERT_EQ(WalkParts(kType, lBody, r), TPartWalkResult::Walked);
  ASSERT_EQ(r.Parts.size(), 3u);
  EXPECT_EQ(r.Parts[0].FileName, "");
  EXPECT_EQ(r.Parts[0].Body, "<event/>");
  EXPECT_EQ(r.Parts[0].ContentType, "text/xml");
  EXPECT_EQ(r.Parts[1].FileName, "a.jpg");
  EXPECT_EQ(r.Parts[1].Body, lBinary);
  // This part has no Content-Disposition; the name comes from the name parameter of its
  // Content-Type.
  EXPECT_EQ(r.Parts[2].FileName, "b.jpg");
  EXPECT_EQ(r.Parts[2].Body, "");
  EXPECT_EQ(r.Started, 3);
  EXPECT_EQ(r.Finished, 3);
}

TEST(MimeTest, BodyEndsWithoutItsClosingLine) {
  struct TCase {
    const char* Name;
    std::string Tail;  // after the last part's header
    std::string LastBody;
  };
  const std::vector<TCase> kCases = {
      {"ends after a line break", "last data\r\n", "last data"},
      {"ends inside the line", "last data", "last data"},
      {"one byte after the line", "last data\r\nX", "last data"},
      {"two lines", "line 1\r\nline 2", "line 1\r\nline 2"},
      {"LF line breaks", "line 1\nline 2\n", "line 1\nline 2"},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    const std::string lBody = Part("Content-Disposition: form-data; name=\"e\"\r\n", "<e/>") +
                              "--XyZ\r\nContent-Disposition: x\r\n\r\n" + c.Tail;
    TRecorder r;
    ASSERT_EQ(WalkParts(kType, lBody, r), TPartWalkResult::Walked);
    ASSERT_EQ(r.Parts.size(), 2u);
    EXPECT_EQ(r.Parts[0].Body, "<e/>");
    EXPECT_EQ(r.Parts[1].Body, c.LastBody);
  }
}

// Walked does not mean that there were parts: a header that never reaches its blank line gives
// Walked with none. Parts after an early closing line are not handed over. "--XyZ " with a blank
// and "--xyz" are body text, since the comparison is exact, and a nested multipart is passed over
// without ending the walk.
TEST(MimeTest, WalkOutcomes) {
  struct TCase {
    const char* Name;
    std::string ContentType;
    std::string Body;
    TPartWalkResult Result;
    size_t Parts;
  };
  const std::vector<TCase> kCases = {
      {"no boundary parameter", "multipart/form-data", Part("", "x"), TPartWalkResult::NoBoundary, 0},
      {"empty boundary parameter", "multipart/form-data; boundary=\"\"", Part("", "x"),
       TPartWalkResult::NoBoundary, 0},
      {"closing line first", kType, "junk\r\n--XyZ--\r\n" + Part("", "x"), TPartWalkResult::ClosingLineFirst,
       0},
      {"opening line only", kType, "--XyZ\r\n", TPartWalkResult::Walked, 0},
      {"header without blank line", kType, "--XyZ\r\nContent-Type: text/xml\r\n", TPartWalkResult::Walked, 0},
      {"boundary lines compare exactly", kType, Part("", "a\r\n--XyZ \r\n--xyz\r\nb") + "--XyZ--",
       TPartWalkResult::Walked, 1},
      {"nested multipart skipped", kType,
       Part("Content-Type: multipart/mixed; boundary=in\r\n", "--in\r\n\r\nnested\r\n--in--") +
           Part("", "after") + "--XyZ--",
       TPartWalkResult::Walked, 1},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    TRecorder r;
    EXPECT_EQ(WalkParts(c.ContentType, c.Body, r), c.Result);
    EXPECT_EQ(r.Parts.size(), c.Parts);
  }
}

// Unlike a missing boundary parameter, a body in which the boundary line never comes raises.
// "--XyZ-" is neither an opening nor a closing line, and the handler must not have been called at
// all.
TEST(MimeTest, BodyWithoutBoundaryLineRaises) {
  TRecorder r;
  EXPECT_THROW(WalkParts(kType, "no boundary here\r\n--XyZ-\r\n", r), EMimeError);
  EXPECT_THROW(WalkParts(kType, "", r), EMimeError);
  EXPECT_EQ(r.Started, 0);
}

// The encoding's name is read in any case. Line breaks inside base64 are skipped. In
// quoted-printable "=C3=A9" becomes two bytes and "=" at a line's end joins the lines, while "=ZZ"
// and a last "=" are no valid escapes and stay as they are. With 8bit nothing is decoded, so "=41"
// remains.
TEST(MimeTest, TransferEncodings) {
  const std::string lBody =
      Part("Content-Transfer-Encoding: base64\r\nContent-Disposition: a; filename=\"p.jpg\"\r\n",
           "/9j/4AAQ\r\nSkZJRg==") +
      Part("Content-Transfer-Encoding: Quoted-Printable\r\n", "caf=C3=A9 =3D soft=\r\nbreak =ZZ end=") +
      Part("Content-Transfer-Encoding: 8bit\r\n", "=41 as is") + "--XyZ--";
  TRecorder r;
  ASSERT_EQ(WalkParts(kType, lBody, r), TPartWalkResult::Walked);
  ASSERT_EQ(r.Parts.size(), 3u);
  EXPECT_EQ(r.Parts[0].Body, std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10));
  EXPECT_EQ(r.Parts[1].Body, "caf\xC3\xA9 = softbreak =ZZ end=");
  EXPECT_EQ(r.Parts[2].Body, "=41 as is");
}

// The error comes between PartStarted and Part: the handler never sees a body, yet PartFinished
// still runs, so what a handler sets up at the start can be released there.
TEST(MimeTest, UndecodablePartsRaiseAfterFinishingThePart) {
  const std::vector<std::pair<const char*, std::string>> kCases = {
      {"binhex", "Content-Transfer-Encoding: x-binhex\r\n"},
      {"binhex40", "Content-Transfer-Encoding: BinHex40\r\n"},
  };
  for (const auto& [lName, lHeader] : kCases) {
    SCOPED_TRACE(lName);
    TRecorder r;
    try {
      WalkParts(kType, Part(lHeader, "(This file must be converted with BinHex 4.0)") + "--XyZ--", r);
      ADD_FAILURE() << "no error";
    } catch (const EMimeError& e) {
      EXPECT_NE(std::string(e.what()).find("is not supported"), std::string::npos) << e.what();
    }
    EXPECT_EQ(r.Started, 1);
    EXPECT_EQ(r.Finished, 1);
    EXPECT_TRUE(r.Parts.empty());
  }
  // Three ways to be wrong: a length that is no multiple of four, a character outside the
  // alphabet, and padding in the middle.
  for (const char* lBad : {"AAA", "AA*A", "A=AA"}) {
    SCOPED_TRACE(lBad);
    TRecorder r;
    EXPECT_THROW(WalkParts(kType, Part("Content-Transfer-Encoding: base64\r\n", lBad) + "--XyZ--", r),
                 EMimeError);
  }
}

// A walk stopped by the handler also returns Walked, so the result alone does not tell whether all
// parts were seen. An exception from the handler reaches the caller with its own type, after
// PartFinished for the failing part.
TEST(MimeTest, HandlerStopsTheWalkOrRaises) {
  const std::string lBody = Part("", "one") + Part("", "two") + Part("", "three") + "--XyZ--";
  TRecorder lStop;
  lStop.StopAfter = 2;
  ASSERT_EQ(WalkParts(kType, lBody, lStop), TPartWalkResult::Walked);
  EXPECT_EQ(lStop.Parts.size(), 2u);

  TRecorder lThrow;
  lThrow.ThrowOnPart = 2;
  EXPECT_THROW(WalkParts(kType, lBody, lThrow), std::runtime_error);
  EXPECT_EQ(lThrow.Parts.size(), 2u);
  EXPECT_EQ(lThrow.Finished, 2);
}

// A header line that begins with a tab continues the line before it. Of two headers whose names
// differ only in case the first one counts.
TEST(MimeTest, FoldedHeadersAndFirstOfRepeatedOnes) {
  const std::string lBody =
      Part(
          "Content-Disposition: form-data;\r\n\tfilename=\"folded.jpg\"\r\nContent-Type: "
          "a/b\r\ncontent-type: c/d\r\n",
          "x") +
      "--XyZ--";
  TRecorder r;
  ASSERT_EQ(WalkParts(kType, lBody, r), TPartWalkResult::Walked);
  ASSERT_EQ(r.Parts.size(), 1u);
  EXPECT_EQ(r.Parts[0].FileName, "folded.jpg");
  EXPECT_EQ(r.Parts[0].ContentType, "a/b");
}

// What one part may make the walk hold is bounded: a header, a file name and
// a number of parts beyond the bounds refuse the request before anything of
// the offending part reaches the handler.
TEST(MimeTest, OversizedHeadersNamesAndPartCountsAreRefused) {
  const std::string lLongName(kMaxPartFileNameBytes + 1, 'n');
  const std::string lLongValue(kMaxPartHeaderBytes, 'v');
  std::string lManyParts;
  // Runs one past the limit on purpose: 1001 parts, of which the first 1000 are handled before the
  // next is refused.
  for (int i = 0; i <= kMaxPartsPerRequest; ++i) lManyParts += Part("", "p");
  std::string lManyHeaders;
  // Each line has only 19 to 21 bytes, but together they make 8290, so the limit has to apply to
  // the whole header and not to single lines.
  for (int i = 0; i < 400; ++i) lManyHeaders += "X-Header-" + std::to_string(i) + ": value\r\n";
  struct TCase {
    const char* Name;
    std::string Body;
    std::string Error;
    size_t PartsHandled;
  };
  const std::vector<TCase> kCases = {
      {"file name too long",
       Part("", "first") + Part("Content-Disposition: form-data; filename=\"" + lLongName + "\"\r\n", "x"),
       "File name of a part longer than 255 bytes", 1},
      {"name parameter too long", Part("Content-Type: image/jpeg; name=" + lLongName + "\r\n", "x"),
       "File name of a part longer than 255 bytes", 0},
      {"one header line too long", Part("X-Long: " + lLongValue + "\r\n", "x"),
       "Part header longer than 8192 bytes", 0},
      {"many header lines", Part(lManyHeaders, "x"), "Part header longer than 8192 bytes", 0},
      {"too many parts", lManyParts, "More than 1000 parts in one request", 1000},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    TRecorder r;
    try {
      WalkParts(kType, c.Body + "--XyZ--", r);
      ADD_FAILURE() << "no error";
    } catch (const EMimeError& e) {
      EXPECT_EQ(std::string(e.what()), c.Error);
    }
    // Parts before the offending one have already been handed over when the error comes, so a
    // caller that must keep all or nothing has to undo them itself.
    EXPECT_EQ(r.Parts.size(), c.PartsHandled);
  }
  // At the bounds themselves the parts go through.
  const std::string lName(kMaxPartFileNameBytes, 'n');
  TRecorder r;
  ASSERT_EQ(
      WalkParts(kType,
                Part("Content-Disposition: form-data; filename=\"" + lName + "\"\r\n", "x") + "--XyZ--", r),
      TPartWalkResult::Walked);
  ASSERT_EQ(r.Parts.size(), 1u);
  EXPECT_EQ(r.Parts[0].FileName, lName);
}

// Base64 data larger than one decoding block comes out whole.
TEST(MimeTest, LongBase64PartIsDecodedWhole) {
  std::string lData;
  // The pattern repeats after 251 bytes, a prime, so it does not line up with blocks of a round
  // size; a block lost, doubled or swapped would change the result.
  for (int i = 0; i < 200000; ++i) lData += static_cast<char>(i * 7 % 251);
  const std::string lEncoded = Base64Encode(lData);
  std::string lWrapped;
  // Broken into lines of 76 characters, the longest that MIME allows for base64, so that line
  // breaks also fall inside the decoder's blocks.
  for (size_t i = 0; i < lEncoded.size(); i += 76) lWrapped += lEncoded.substr(i, 76) + "\r\n";
  TRecorder r;
  ASSERT_EQ(WalkParts(kType, Part("Content-Transfer-Encoding: base64\r\n", lWrapped) + "--XyZ--", r),
            TPartWalkResult::Walked);
  ASSERT_EQ(r.Parts.size(), 1u);
  EXPECT_EQ(r.Parts[0].Body, lData);
}

}  // namespace
