#pragma once
// The video compressors the control offers. Empty until the video codec
// table of media/ is wired in: then no codec is selected, the codec's
// controls are disabled and an empty CodecFourCCCode is stored (the driver
// then writes Motion JPEG).
#include "config_model/OrvaneConfig_Code.hpp"

class TBuildCompressors : public ICompressorList {
 public:
  std::vector<std::string> InstalledCompressors() const override { return {}; }
};
