#pragma once
// The signal record: one event of one device (or of the driver), its XML
// element form and the time conversions shared by producers and consumers.
//
// Times: while a producer builds a signal, TimeIn/TimeSource count the local
// wall-clock time as if it were UTC. The signal buffer converts the stored
// copy with LocalToUtcSeconds, so stored and sent signals carry UTC counts.
// A time that names an instant (the driver's own clock, or a device time with
// a zone or in milliseconds) is a UTC count from the start, marked by
// TimeInUtc / SourceTimeUtc, and is kept as it is: a local time in the
// autumn's repeated hour cannot say which of the two instants it was.
#include <cstdint>
#include <string>

#include <pugixml.hpp>

#include "host/ShortString.hpp"

struct TDriverConfig;

// Texts are ANSI (ORVANE_ACP code page) single-byte strings.
struct TSignal {
  int64_t TimeIn = 0;
  int64_t TimeSource = 0;
  bool SourceTimeValid = false;
  // While the signal is being built: TimeIn / TimeSource already count UTC
  // seconds. Not part of the XML element form; stored signals are all UTC.
  bool TimeInUtc = false;
  bool SourceTimeUtc = false;
  TShortString<20> HardwareNumber;
  TShortString<20> DriverName;
  int32_t DriverPort = 0;
  uint8_t SignalType = 0;
  TShortString<1> CanalType;
  TShortString<10> CanalSlot;
  TShortString<20> Code;
  TShortString<100> Extension1;
  TShortString<100> Extension2;
  TShortString<100> Extension3;
  TShortString<100> Extension4;
  TShortString<100> Extension5;
  double Value = 0.0;
  TShortString<20> DriverPortName;

  friend bool operator==(const TSignal&, const TSignal&) = default;
};

// Signal types the driver knows by name (log lines only).
enum : uint8_t {
  stAny = 0,
  stExternal = 1,
  stInternal = 2,
  stPosition = 3,
  stCheckAtPoint = 4,
  stTest = 5,
  stSystem = 6,
  stAccessControl = 7,
};

// Defaults for a receive port: the current time (SetSignalTimesToNow), driver
// name, the port's name (or the first port's name when no port carries
// lDriverPort), type 1.
// The names come from the configuration (UTF-8) and are stored as ANSI.
void InitSignal(TSignal& pSignal, int32_t lDriverPort, const TDriverConfig& lConfig);

// "stAny".."stAccessControl" for 0..7, the decimal number otherwise.
std::string SignalTypeToStr(uint8_t lSignalType);

// Parse options for documents holding signals: keeps a text made only of
// blanks, which the default options would drop.
inline constexpr unsigned int kSignalXmlParseOptions = pugi::parse_default | pugi::parse_ws_pcdata_single;

// Appends the 17 child elements to lParent (texts ANSI -> UTF-8).
void SignalToXml(const TSignal& lSignal, pugi::xml_node lParent);
// Reads the 17 child elements of lElement in any order (texts UTF-8 -> ANSI,
// cut to capacity). Raises Exception when one is missing or unreadable.
TSignal SignalFromXml(const pugi::xml_node& lElement);

// Value in the driver's number format: shortest general form, up to 15
// significant digits, "." as separator, independent of the locale.
std::string FormatSignalValue(double lValue);
// Reads such a number ("." separator only); false when unreadable.
bool ParseSignalValue(const std::string& lText, double& pValue);

// Local seconds count (local date-time counted as UTC) -> UTC seconds,
// under the zone rules in force at that date.
int64_t LocalToUtcSeconds(int64_t lSeconds);
// UTC seconds -> local date-time, returned as a local seconds count.
int64_t UtcSecondsToLocal(int64_t lSeconds);
// Current local date-time as a seconds count (convention of producers).
int64_t LocalNowSeconds();
// The times of a signal being built, as UTC seconds and as a local count:
// TimeInUtc and SourceTimeUtc say which one each field holds.
int64_t TimeInUtcSeconds(const TSignal& lSignal);
int64_t TimeInLocalSeconds(const TSignal& lSignal);
int64_t SourceTimeUtcSeconds(const TSignal& lSignal);
int64_t SourceTimeLocalSeconds(const TSignal& lSignal);
// TimeIn and TimeSource := the clock's present instant, as UTC seconds marked
// so; SourceTimeValid := false.
void SetSignalTimesToNow(TSignal& pSignal);

// The driver's date format for logs: "yyyy-mm-dd hh:nn:ss" of a local count.
std::string FormatDriverDateTime(int64_t lLocalSeconds);
