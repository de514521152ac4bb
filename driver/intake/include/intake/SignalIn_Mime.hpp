#pragma once
// The multipart body of a device request: TMIME reads one part (its header,
// then its body up to the following boundary line) and WalkParts goes through
// the parts in order, handing each to the request's part handler.
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/CommonUtils.hpp"

KESTROW_EXCEPTION_CLASS(EMimeError, Exception);  // a body that is not readable multipart

// Bounds of what one request may make the walk hold besides its body; a part
// beyond them raises EMimeError.
inline constexpr std::size_t kMaxPartHeaderBytes = 8192;  // a part's header lines together
inline constexpr std::size_t kMaxPartFileNameBytes = 255;
inline constexpr int kMaxPartsPerRequest = 1000;

// A part's body: a view of the request body, or of Decoded when a transfer
// encoding had to be undone. Not copyable: Data may point into Decoded.
struct TPartBody {
  TPartBody() = default;
  TPartBody(const TPartBody&) = delete;
  TPartBody& operator=(const TPartBody&) = delete;
  std::string_view Data;
  std::string Decoded;
};

enum class TMimePartType {
  Text,        // no file name
  Attachment,  // has a file name
  Ignore,      // a nested multipart part: skipped as a whole
  End,         // the data ended before a part header
};

class TMIME {
 public:
  // Decodes the part that starts at lPosition of lBody (which must outlive
  // the decoder), delimited by lines "--" + lBoundary.
  TMIME(std::string_view lBody, std::size_t lPosition, std::string lBoundary);

  // Reads the part's header lines up to the blank line. Raises EMimeError for
  // header lines longer than kMaxPartHeaderBytes together, or a file name
  // longer than kMaxPartFileNameBytes.
  TMimePartType ReadHeader();

  // Gives the part's body, transfer-decoded (base64, quoted-printable;
  // 7bit, 8bit and binary as they are, without a copy). Returns the decoder
  // of the following part, or null after the closing line "--" + boundary +
  // "--" or at the end of the data. The data ends a part when fewer than two
  // bytes follow a line; pMsgEnd is then set, so a body without its closing
  // line ends cleanly. Raises EMimeError for an encoding it cannot decode.
  std::unique_ptr<TMIME> ReadBody(TPartBody& pBody, bool& pMsgEnd);

  // From the filename parameter of Content-Disposition, else the name
  // parameter of Content-Type.
  const std::string& FileName() const { return fFileName; }
  // Value of a part header (name without regard to case); empty when absent.
  std::string Header(const std::string& lName) const;
  std::size_t Position() const { return fPosition; }

 private:
  struct TNoCase {
    bool operator()(const std::string& a, const std::string& b) const;
  };

  std::string_view fBody;
  std::size_t fPosition;
  std::string fBoundary;
  std::map<std::string, std::string, TNoCase> fHeaders;
  std::string fFileName;
};

// Value of parameter lName (without regard to case) of a header value such
// as: multipart/form-data; boundary="abc". Quotes are removed. Empty when
// absent.
std::string HeaderParameter(std::string_view lHeaderValue, std::string_view lName);
// The media type: the part before any ";", trimmed.
std::string MediaType(std::string_view lContentType);

// The request's side of the walk.
class IPartHandler {
 public:
  virtual ~IPartHandler() = default;
  virtual void PartStarted() = 0;
  // One part, its body decoded (valid during the call only).
  virtual void Part(const TMIME& lDecoder, std::string_view lBody) = 0;
  // Runs after every part that was started, also when reading or handling it
  // raised an error (which then goes on to the caller of WalkParts).
  virtual void PartFinished() noexcept = 0;
  // True when the walk must stop after this part (a repeated event).
  virtual bool StopWalk() = 0;
};

enum class TPartWalkResult {
  Walked,            // the parts were handed over (or the walk was stopped)
  NoBoundary,        // Content-Type has no boundary parameter
  ClosingLineFirst,  // the first boundary line is the closing one
};

// Walks the parts of lBody. Raises EMimeError when the body ends before any
// boundary line or has more than kMaxPartsPerRequest parts, and whatever the
// decoder or the handler raises.
TPartWalkResult WalkParts(std::string_view lContentType, std::string_view lBody, IPartHandler& pHandler);
