#pragma once
// What the Kernel received, told from kernel_sim's JSON lines: each line of
// interest becomes a short human line (signals with their fields, system
// events, questions, command statuses, multimedia files put together), and a
// tally says how far the demo has come.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DemoPlan.hpp"

namespace demo {

struct TTally {
  bool Listening = false;
  int KernelPort = 0;
  bool Registered = false;  // the Kernel confirmed the registration
  std::string DriverMode;   // Mode and Status of the driver's last status frame
  std::string DriverStatus;
  int Signals = 0;
  std::map<std::string, int> SignalsByCode;
  int SystemEvents = 0;
  int ErrorEvents = 0;
  int ParameterQuestions = 0;
  int ParameterAnswers = 0;  // answers the Kernel sent
  int Commands = 0;          // control commands the Kernel sent
  int CommandStatuses = 0;   // status messages received
  int CommandFailures = 0;   // ... with Status 0
  int MediaParts = 0;
  std::map<std::string, int> Media;  // "panorama", "video", "image", "snapshot"
  std::vector<std::string> MediaFiles;
  int MediaProblems = 0;
  bool Unregistered = false;
};

// Width x height of a baseline or progressive JPEG; nullopt when the bytes
// are not one.
std::optional<std::pair<int, int>> JpegSize(const std::string& lBytes);

struct TAviInfo {
  int Width = 0;
  int Height = 0;
  int Frames = 0;
  double FramesPerSecond = 0;
};
// The main header of an AVI file; nullopt when the bytes are not one.
std::optional<TAviInfo> AviInfo(const std::string& lBytes);

class TKernelView {
 public:
  using TFileReader = std::function<std::optional<std::string>(const std::string& lPath)>;
  // lRead reads the media files whose paths kernel_sim reports.
  TKernelView(const TDemoPlan& lPlan, TFileReader lRead);

  // One output line of kernel_sim; the lines to show for it (often none).
  std::vector<std::string> Take(const std::string& lLine);

  const TTally& Tally() const { return fTally; }
  // Signals, media and the command against what the plan expects.
  std::string Progress() const;
  // Everything the plan expects has arrived.
  bool Complete() const;

 private:
  std::vector<std::string> Frame(int lType, int lDirection, const std::string& lData);
  std::vector<std::string> Sent(const std::string& lWhat);
  std::vector<std::string> Media(const std::string& lPath, int lMediaType, int lFrameType,
                                 const std::string& lHardwareNumber, const std::string& lCamera, long lBytes,
                                 int lParts);

  const TDemoPlan& fPlan;
  TFileReader fRead;
  TTally fTally;
};

}  // namespace demo
