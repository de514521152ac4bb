/*
 * Splits a multipart body held in memory into its parts and hands each one, transfer-decoded, to a
 * handler. WalkParts takes the boundary from the content type, skips to the first boundary line,
 * then runs a chain of decoders: ReadHeader must come first, since it leaves the position at the
 * data and the headers that ReadBody decodes by. ReadBody stops at the next boundary line and
 * returns the decoder for the part behind it, or null. All of them work on views of the same body,
 * which must outlive the walk. Malformed data raises EMimeError, which ends the walk.
 */
#include "intake/SignalIn_Mime.hpp"

#include <cstring>

#include "common/Base64_Code.hpp"

namespace {

struct TLine {
  std::string_view Text;  // without its line break (LF, or CR LF)
  std::size_t Start = 0;
  std::size_t Next = 0;  // position after the line break
};

// The line at lPosition (< size).
TLine LineAt(std::string_view lBody, std::size_t lPosition) {
  // For "ab\r\ncd" at position 0 the LF is at 3, so Next is 4 and Text is "ab". A last line
  // without LF gets Next equal to the body size, which callers see as the end of the data.
  TLine lLine;
  lLine.Start = lPosition;
  const void* lFound = std::memchr(lBody.data() + lPosition, '\n', lBody.size() - lPosition);
  const std::size_t lEnd =
      lFound ? static_cast<std::size_t>(static_cast<const char*>(lFound) - lBody.data()) : lBody.size();
  lLine.Next = lFound ? lEnd + 1 : lEnd;
  std::size_t lTextEnd = lEnd;
  // The position test keeps an empty line from looking at the byte before its own start.
  if (lTextEnd > lPosition && lBody[lTextEnd - 1] == '\r') --lTextEnd;
  lLine.Text = lBody.substr(lPosition, lTextEnd - lPosition);
  return lLine;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Strips control characters as well as spaces. The unsigned cast matters: where char is signed,
// bytes from 0x80 up would be negative and be stripped too.
std::string_view TrimView(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

bool StartsWithNoCase(std::string_view lText, std::string_view lPrefix) {
  return lText.size() >= lPrefix.size() && SameText(lText.substr(0, lPrefix.size()), lPrefix);
}

// Gives -1 for anything that is not a hex digit; callers test for that before using the value.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decoded in blocks, so that no compact copy of the whole part is made.
std::string DecodeBase64(std::string_view lText) {
  // Four characters decode to three bytes, so a full block of 65536 gives 49152 bytes and no group
  // is split between two blocks.
  constexpr std::size_t kBlock = 64 * 1024;  // a multiple of 4
  std::string lOut;
  std::string lBlock;
  lBlock.reserve(kBlock);
  std::size_t lCount = 0;
  bool lPadding = false;
  for (char c : lText) {
    if (c == '\r' || c == '\n' || IsBlank(c)) continue;
    const bool lAlphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '+' || c == '/' || c == '=';
    if (!lAlphabet) throw EMimeError("Invalid character in base64 data of a part");
    if (lPadding && c != '=') throw EMimeError("Padding inside base64 data of a part");
    lPadding = lPadding || c == '=';
    lBlock += c;
    ++lCount;
    // Once padding has been seen the block is no longer flushed, so any "=" is still in lBlock for
    // the check after the loop.
    if (lBlock.size() == kBlock && !lPadding) {
      lOut += Base64Decode(lBlock);
      lBlock.clear();
    }
  }
  // Counts the characters kept, without blanks and line breaks, over all blocks.
  if (lCount % 4 != 0) throw EMimeError("Base64 data of a part is cut short");
  // At most "xx==" or "xxx=" ends the data.
  const std::size_t lPad = lBlock.find('=');
  // "QQ==" has its first "=" at 2 and passes, as 2 is not below 4 - 2; "Q===" has it at 1 and is
  // rejected.
  if (lPad != std::string::npos && lPad < lBlock.size() - 2)
    throw EMimeError("Padding inside base64 data of a part");
  if (!lBlock.empty()) lOut += Base64Decode(lBlock);
  return lOut;
}

// Soft line breaks ("=" at the end of a line) go; "=XX" becomes the byte;
// any other "=" stays as it is.
std::string DecodeQuotedPrintable(std::string_view lText) {
  std::string lOut;
  lOut.reserve(lText.size());
  for (std::size_t i = 0; i < lText.size(); ++i) {
    const char c = lText[i];
    if (c != '=') {
      lOut += c;
      continue;
    }
    if (i + 1 < lText.size() && lText[i + 1] == '\n') {
      i += 1;
    } else if (i + 2 < lText.size() && lText[i + 1] == '\r' && lText[i + 2] == '\n') {
      i += 2;
    } else if (i + 2 < lText.size() && HexValue(lText[i + 1]) >= 0 && HexValue(lText[i + 2]) >= 0) {
      // "=3D" gives 3 * 16 + 13 = 61, the character "=" itself.
      lOut += static_cast<char>(HexValue(lText[i + 1]) * 16 + HexValue(lText[i + 2]));
      i += 2;
    } else {
      lOut += c;
    }
  }
  return lOut;
}

// Leaves pBody.Data viewing either the request body (no copy) or pBody.Decoded, so pBody must stay
// in place and unchanged while Data is used.
void TransferDecode(std::string_view lEncoding, std::string_view lData, TPartBody& pBody) {
  const std::string_view lName = TrimView(lEncoding);
  pBody.Decoded.clear();
  if (SameText(lName, "base64")) {
    pBody.Decoded = DecodeBase64(lData);
  } else if (SameText(lName, "quoted-printable")) {
    pBody.Decoded = DecodeQuotedPrintable(lData);
  } else {
    std::string lLower(lName);
    for (char& c : lLower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lLower.find("binhex") != std::string::npos)
      throw EMimeError("Content-Transfer-Encoding " + std::string(lName) + " is not supported");
    // Any other encoding name, or none, passes the data through as it came.
    pBody.Data = lData;
    return;
  }
  pBody.Data = pBody.Decoded;
}

}  // namespace

// Orders header names with only A to Z folded, so "content-type" finds "Content-Type". When one
// name is the start of the other, the shorter comes first.
bool TMIME::TNoCase::operator()(const std::string& a, const std::string& b) const {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  return a.size() < b.size();
}

// Returns the first parameter of that name, or an empty string. In `form-data; name="a;b";
// filename=x.jpg` the quotes keep "a;b" whole, and the search for filename goes on at the ";"
// after them.
std::string HeaderParameter(std::string_view lHeaderValue, std::string_view lName) {
  std::size_t i = 0;
  const std::size_t n = lHeaderValue.size();
  // Skip the value before the first parameter (quotes may hide a ';').
  bool lQuoted = false;
  for (; i < n; ++i) {
    if (lHeaderValue[i] == '"') lQuoted = !lQuoted;
    if (lHeaderValue[i] == ';' && !lQuoted) break;
  }
  while (i < n) {
    ++i;  // past ';'
    const std::size_t lNameStart = i;
    while (i < n && lHeaderValue[i] != '=' && lHeaderValue[i] != ';') ++i;
    const std::string_view lKey = TrimView(lHeaderValue.substr(lNameStart, i - lNameStart));
    // A key without "=" is passed over; i stands on the ";" that the next round skips.
    if (i >= n || lHeaderValue[i] == ';') continue;
    ++i;  // past '='
    while (i < n && IsBlank(lHeaderValue[i])) ++i;
    std::string lValue;
    if (i < n && lHeaderValue[i] == '"') {
      for (++i; i < n && lHeaderValue[i] != '"'; ++i) {
        // A backslash inside quotes is dropped and the character after it taken literally, so an
        // escaped quote does not end the value.
        if (lHeaderValue[i] == '\\' && i + 1 < n) ++i;
        lValue += lHeaderValue[i];
      }
      while (i < n && lHeaderValue[i] != ';') ++i;
    } else {
      const std::size_t lValueStart = i;
      while (i < n && lHeaderValue[i] != ';') ++i;
      lValue = std::string(TrimView(lHeaderValue.substr(lValueStart, i - lValueStart)));
    }
    if (SameText(lKey, lName)) return lValue;
  }
  return {};
}

std::string MediaType(std::string_view lContentType) {
  // Without a ";" find gives npos, and the minimum then takes the whole text.
  return std::string(TrimView(lContentType.substr(0, std::min(lContentType.find(';'), lContentType.size()))));
}

TMIME::TMIME(std::string_view lBody, std::size_t lPosition, std::string lBoundary)
    : fBody(lBody), fPosition(lPosition), fBoundary(std::move(lBoundary)) {}

std::string TMIME::Header(const std::string& lName) const {
  const auto it = fHeaders.find(lName);
  return it == fHeaders.end() ? std::string() : it->second;
}

TMimePartType TMIME::ReadHeader() {
  fHeaders.clear();
  fFileName.clear();
  std::string lLast;  // header that a folded line continues
  const std::size_t lStart = fPosition;
  for (;;) {
    // The data ended before the blank line that closes a header: there is no part to report.
    if (fPosition >= fBody.size()) return TMimePartType::End;
    const TLine lLine = LineAt(fBody, fPosition);
    // Measured from the start of the header with line breaks included, and before the line is
    // stored.
    if (lLine.Next - lStart > kMaxPartHeaderBytes)
      throw EMimeError("Part header longer than " + std::to_string(kMaxPartHeaderBytes) + " bytes");
    fPosition = lLine.Next;
    if (lLine.Text.empty()) break;
    if (IsBlank(lLine.Text.front())) {
      // With lLast empty the folded line belongs to a header that was not kept, and is dropped
      // with it.
      if (!lLast.empty()) fHeaders[lLast] += " " + std::string(TrimView(lLine.Text));
      continue;
    }
    const std::size_t lColon = lLine.Text.find(':');
    if (lColon == std::string_view::npos) {
      lLast.clear();
      continue;
    }
    const std::string lName(TrimView(lLine.Text.substr(0, lColon)));
    const bool lInserted =
        fHeaders.emplace(lName, std::string(TrimView(lLine.Text.substr(lColon + 1)))).second;
    // The first header of a name wins; a repeated one is ignored together with its folded lines.
    lLast = lInserted ? lName : std::string();
  }
  const std::string lContentType = Header("Content-Type");
  fFileName = HeaderParameter(Header("Content-Disposition"), "filename");
  if (fFileName.empty()) fFileName = HeaderParameter(lContentType, "name");
  if (fFileName.size() > kMaxPartFileNameBytes)
    throw EMimeError("File name of a part longer than " + std::to_string(kMaxPartFileNameBytes) + " bytes");
  if (StartsWithNoCase(MediaType(lContentType), "multipart/")) return TMimePartType::Ignore;
  // The file name alone decides, not the content type: an XML part sent with a file name is an
  // attachment.
  return fFileName.empty() ? TMimePartType::Text : TMimePartType::Attachment;
}

std::unique_ptr<TMIME> TMIME::ReadBody(TPartBody& pBody, bool& pMsgEnd) {
  const std::string lOpening = "--" + fBoundary;
  const std::string lClosing = lOpening + "--";
  const std::size_t lStart = fPosition;
  std::size_t lContentEnd = lStart;  // the line break before a boundary line is not content
  std::unique_ptr<TMIME> lNext;
  for (;;) {
    if (fPosition >= fBody.size()) {
      pMsgEnd = true;
      break;
    }
    const TLine lLine = LineAt(fBody, fPosition);
    fPosition = lLine.Next;
    // The whole line must match, so a longer line that merely begins with the boundary stays
    // content.
    if (lLine.Text == lOpening) {
      lNext = std::make_unique<TMIME>(fBody, fPosition, fBoundary);
      break;
    }
    if (lLine.Text == lClosing) break;
    // Moves past the text of this line but not its break. In "ab\n\n--B" the second line starts at
    // 3 and is empty, so the content is "ab\n".
    lContentEnd = lLine.Start + lLine.Text.size();
    // Fewer than two bytes left: the data ends the part.
    if (fPosition + 1 >= fBody.size()) {
      pMsgEnd = true;
      break;
    }
  }
  // Decoding waits until the end of the part is known, and may throw; the next decoder is then
  // freed with lNext.
  TransferDecode(Header("Content-Transfer-Encoding"), fBody.substr(lStart, lContentEnd - lStart), pBody);
  return lNext;
}

TPartWalkResult WalkParts(std::string_view lContentType, std::string_view lBody, IPartHandler& pHandler) {
  const std::string lBoundary = HeaderParameter(lContentType, "boundary");
  if (lBoundary.empty()) return TPartWalkResult::NoBoundary;
  const std::string lOpening = "--" + lBoundary;
  const std::string lClosing = lOpening + "--";

  std::size_t lPosition = 0;
  for (;;) {
    if (lPosition >= lBody.size()) throw EMimeError("Multipart body ends before its first boundary line");
    const TLine lLine = LineAt(lBody, lPosition);
    lPosition = lLine.Next;
    // Lines before the first boundary line are skipped.
    if (lLine.Text == lOpening) break;
    if (lLine.Text == lClosing) return TPartWalkResult::ClosingLineFirst;
  }

  auto lDecoder = std::make_unique<TMIME>(lBody, lPosition, lBoundary);
  bool lMsgEnd = false;
  for (int lParts = 0; lDecoder; ++lParts) {
    // Skipped multipart parts count towards the limit too.
    if (lParts == kMaxPartsPerRequest)
      throw EMimeError("More than " + std::to_string(kMaxPartsPerRequest) + " parts in one request");
    std::unique_ptr<TMIME> lNext;
    switch (lDecoder->ReadHeader()) {
      case TMimePartType::Text:
      case TMimePartType::Attachment: {
        pHandler.PartStarted();
        // Pairs PartFinished with PartStarted even when ReadBody or Part throws. Being declared
        // before lData, it is destroyed after it, so the decoded data is already freed when
        // PartFinished runs.
        struct TFinished {
          IPartHandler& Handler;
          ~TFinished() { Handler.PartFinished(); }
        } lFinished{pHandler};
        TPartBody lData;
        lNext = lDecoder->ReadBody(lData, lMsgEnd);
        // The data view is valid only during this call.
        pHandler.Part(*lDecoder, lData.Data);
        break;
      }
      case TMimePartType::Ignore: {
        // Lines of an inner multipart do not match the outer boundary, so it is passed over as one
        // block.
        TPartBody lSkipped;
        lNext = lDecoder->ReadBody(lSkipped, lMsgEnd);
        break;
      }
      case TMimePartType::End: lMsgEnd = true; break;
    }
    if (pHandler.StopWalk() || lMsgEnd) break;
    // lNext is null after a closing line, which ends the loop; text behind that line is not read.
    lDecoder = std::move(lNext);
  }
  return TPartWalkResult::Walked;
}
