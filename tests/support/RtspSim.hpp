#pragma once
// rtsp_sim run by a test or a benchmark on a free loopback port; stopped when
// the object goes.
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.hpp"

class TRtspSim {
 public:
  // lArgs are given to rtsp_sim after the program; raises std::runtime_error
  // when it does not report ready within 10 s.
  TRtspSim(const std::string& lProgram, const std::vector<std::string>& lArgs);
  int Port() const { return fPort; }
  // rtsp://127.0.0.1:PORT/live/chN
  std::string Url(int lChannel) const;
  TChildProcess& Process() { return *fChild; }

 private:
  std::unique_ptr<TChildProcess> fChild;
  int fPort = 0;
};
