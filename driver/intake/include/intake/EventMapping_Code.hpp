#pragma once
// Device event (XML) to signal, and the time of an image read from its file
// name.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "host/Signal_Code.hpp"

struct TEventMappingSettings {
  // Test events ("interval", "test", "Recurrence") stay external signals.
  bool ChangeTestToExternal = false;
  // Log lines; empty: DriverLog.
  std::function<void(const std::string&)> Log;
};

// Fills pSignal (already prepared with InitSignal) from the event document
// lBody. False when the body is empty or lacks host, type or channel (the
// signal is then not to be used). Raises EXmlError for a document that cannot
// be parsed or lacks a required sub-element, EConvertError for a counter
// value that is not a number.
//
// Source time: a date-time with a zone designator and a count of
// milliseconds since 1970 name an instant; it is stored as UTC seconds with
// SourceTimeUtc set, and reaches the Kernel as that instant (in the autumn's
// repeated hour too), as is the present instant taken for an event without
// a time. A date-time without a zone is the device's local time and is
// stored as a local count, for the signal buffer's local-to-UTC step.
bool MapEventToSignal(std::string_view lBody, TSignal& pSignal, const TEventMappingSettings& lSettings);

// Milliseconds since 1970 read from an image's file name: a compact UTC
// timestamp (20240501T100000.123Z) or else the first 13 digits in a row;
// otherwise the current local time (platform clock).
int64_t ImageTimeFromFileName(const std::string& lFileName, const TEventMappingSettings& lSettings);

// An XML Schema dateTime: date, "T", time, optional fraction, optional zone
// ("Z", +hh:mm or +hhmm).
struct TXmlDateTime {
  int64_t Ms = 0;  // the instant when HasZone, else the date-time counted as UTC
  bool HasZone = false;
};
// False when lText is not such a date-time.
bool ReadXmlDateTime(std::string_view lText, TXmlDateTime& pDateTime);
