// The multipart part walk and the part decoder on any body: no fault, every
// started part is finished, a part without transfer encoding is a piece of
// the body, and a body built from known parts gives those parts back.
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.hpp"
#include "intake/SignalIn_Mime.hpp"

namespace {

class TChecker : public IPartHandler {
 public:
  explicit TChecker(std::string_view lBody) : fBody(lBody) {}
  void PartStarted() override { ++Started; }
  void Part(const TMIME& lDecoder, const std::string& lData) override {
    Parts.push_back(lData);
    const std::string lEncoding = lDecoder.Header("Content-Transfer-Encoding");
    if (lEncoding.empty() && fBody.find(lData) == std::string_view::npos)
      fuzz::Fail("plain part is no piece of the body");
    if (Stop && Parts.size() == Stop) StopRequested = true;
  }
  void PartFinished() noexcept override { ++Finished; }
  bool StopWalk() override { return StopRequested; }

  std::vector<std::string> Parts;
  size_t Started = 0;
  size_t Finished = 0;
  size_t Stop = 0;
  bool StopRequested = false;

 private:
  std::string_view fBody;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* lData, size_t lSize) {
  fuzz::TInput lIn(lData, lSize);
  const uint8_t lMode = lIn.Byte();
  const std::string lBoundary = lIn.Text(40);
  const size_t lStop = lIn.Byte() % 4;

  if (lMode & 1) {
    // Free-form body.
    const std::string lBody = lIn.Rest();
    TChecker c(lBody);
    c.Stop = lStop;
    try {
      WalkParts("multipart/form-data; boundary=\"" + lBoundary + "\"", lBody, c);
    } catch (const EMimeError&) {
    }
    if (c.Started != c.Finished) fuzz::Fail("a started part was not finished");
    if (c.Parts.size() > c.Started) fuzz::Fail("more parts than started");
    return 0;
  }

  // Body built from parts whose data cannot hold a boundary line: they come back as they went in.
  if (lBoundary.empty() || lBoundary.find_first_of("\r\n\"\\") != std::string::npos) return 0;
  std::vector<std::string> lParts;
  std::string lBody = "--" + lBoundary + "\r\n";
  while (lIn.Remaining() > 0 && lParts.size() < 8) {
    std::string lPart = lIn.Text(200);
    if (lPart.find('-') != std::string::npos) return 0;
    lParts.push_back(lPart);
    lBody += "Content-Disposition: form-data; name=\"p\"\r\n\r\n" + lPart + "\r\n--" + lBoundary + "\r\n";
  }
  lBody.resize(lBody.size() - 2);
  lBody += "--\r\n";
  TChecker c(lBody);
  WalkParts("multipart/form-data; boundary=\"" + lBoundary + "\"", lBody, c);
  if (lParts.empty()) {
    // Only the closing line.
    if (!c.Parts.empty()) fuzz::Fail("parts out of nothing");
    return 0;
  }
  if (c.Parts != lParts) fuzz::Fail("parts do not come back as they were");
  return 0;
}
