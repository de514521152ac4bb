#include "GroupMultimedia/GroupMultimediaProcessorType_Code.hpp"

#include "platform/codepage.hpp"
#include "queues/MultimediaBuffer_Code.hpp"

namespace {

bool QueueRecord(const TGroupMultimediaContext& lContext, const TMultimediaRecord& lRecord) {
  return lContext.MultimediaBuffer != nullptr && lContext.MultimediaBuffer->AddMultiMediaRecord(lRecord);
}

}  // namespace

TMultimediaRecord GroupResultRecord(TGroupMultimedia& lGroup, const TGroupMultimediaContext& lContext,
                                    uint16_t lMediaType, const std::string& lFilePath) {
  const TSignal signal = lGroup.Signal();
  TMultimediaRecord record;
  record.fMediaType = lMediaType;
  record.fExtension = lMediaType == kMediaTypeImage ? ".jpeg" : "";
  record.SetFilePath(lFilePath);
  // Signal texts are ANSI; the buffer keeps UTF-8.
  record.fCameraName = platform::AnsiToUtf8(signal.Extension1.str());
  record.fEndTime = LocalToUtcSeconds(signal.TimeSource);
  record.fDriverName = lContext.DriverName;
  record.fHardwareNumber = platform::AnsiToUtf8(signal.HardwareNumber.str());
  return record;
}

bool TGroupMultimediaNoneProcessor::Process(TGroupMultimedia& lGroup) {
  lGroup.DeleteFiles();
  return true;
}

bool TGroupMultimediaImageProcessor::Process(TGroupMultimedia& lGroup) {
  const int count = lGroup.Count();
  for (int i = 0; i < count; ++i) {
    const TMultimediaItem item = lGroup.GetItem(i);
    if (!QueueRecord(fContext, GroupResultRecord(lGroup, fContext, kMediaTypeImage, item.fFilePath))) {
      fContext.WriteLog(lGroup.LogId() + " Cannot add multimedia tu buffer");
    }
  }
  return true;
}
