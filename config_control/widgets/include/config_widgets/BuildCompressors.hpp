#pragma once
// The video compressors the control offers: the driver's codec table, those
// whose encoder this build has, so that what is stored the driver can record.
#include "config_model/OrvaneConfig_Code.hpp"
#include "media/VideoCodecs.hpp"

class TBuildCompressors : public ICompressorList {
 public:
  std::vector<std::string> InstalledCompressors() const override { return AvailableVideoCodecs(); }
};
