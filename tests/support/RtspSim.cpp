/*
 * Starts the simulator as a child process and learns its port from the JSON line that reports it
 * ready.
 */
#include "support/RtspSim.hpp"

#include <stdexcept>

TRtspSim::TRtspSim(const std::string& lProgram, const std::vector<std::string>& lArgs) {
  std::vector<std::string> lArgv{lProgram};
  lArgv.insert(lArgv.end(), lArgs.begin(), lArgs.end());
  fChild = std::make_unique<TChildProcess>(lArgv);
  const auto lReady = fChild->WaitForLineContaining("\"event\":\"ready\"", 10000);
  if (!lReady) throw std::runtime_error("rtsp_sim did not start: " + fChild->Stderr());
  const size_t p = lReady->find("\"port\":");
  // The key with its quotes and colon is 7 characters long, so parsing starts right after it and
  // stops at the first non-digit.
  fPort = std::stoi(lReady->substr(p + 7));
}

std::string TRtspSim::Url(int lChannel) const {
  return "rtsp://127.0.0.1:" + std::to_string(fPort) + "/live/ch" + std::to_string(lChannel);
}
