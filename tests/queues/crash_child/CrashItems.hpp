#pragma once
// The items the crash test's child queues, so that the test can tell a
// complete item from a damaged one by its number alone.
#include <string>

#include <pugixml.hpp>

#include "host/Signal_Code.hpp"
#include "queues/MultimediaBuffer_Code.hpp"
#include "queues/QuestionsBuffer_Code.hpp"

namespace crash_items {

inline std::string WithSlash(std::string lDir) {
  if (lDir.empty() || lDir.back() != '/') lDir += '/';
  return lDir;
}

inline TEventSource Source() {
  return TEventSource{[] { return std::string("Crash"); }, [] { return std::string("127.0.0.1"); }};
}

inline TSignal MakeSignal(long lNumber) {
  TSignal s;
  s.TimeIn = s.TimeSource = 1780315200 + lNumber;
  s.HardwareNumber = "HN" + std::to_string(lNumber);
  s.DriverName = "Crash";
  s.DriverPort = 1;
  s.SignalType = 1;
  s.CanalType = "N";
  s.Code = "S" + std::to_string(lNumber);
  s.Extension1 = std::string(200, static_cast<char>('a' + lNumber % 26));
  s.Value = static_cast<double>(lNumber);
  s.DriverPortName = "Port";
  return s;
}

// A few kilobytes that differ with every number.
inline std::string MediaContent(long lNumber) {
  std::string data = "JPEG" + std::to_string(lNumber) + ":";
  while (data.size() < 6000) data += std::to_string(lNumber * 7919 + static_cast<long>(data.size()));
  return data;
}

inline TMultimediaRecord MediaRecord(long lNumber, const std::string& lDataFile) {
  TMultimediaRecord r;
  r.fMediaType = 1;
  r.fExtension = ".jpeg";
  r.SetFilePath(lDataFile);
  r.fHardwareNumber = "M" + std::to_string(lNumber);
  r.fEndTime = 1780308000 + lNumber;
  r.fCameraName = "Kamera " + std::to_string(lNumber);
  return r;
}

// The number of an event body "E<n>", -1 for any other message.
inline long EventNumber(const std::string& lBody) {
  pugi::xml_document doc;
  if (!doc.load_string(lBody.c_str())) return -1;
  const std::string text = doc.child("Data").child("SystemEvent").child_value("Text");
  if (text.size() < 2 || text[0] != 'E') return -1;
  return std::strtol(text.c_str() + 1, nullptr, 10);
}

}  // namespace crash_items
