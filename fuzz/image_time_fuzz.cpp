// Image time on any file name: never a fault; a name without 8 digits in a
// row gives the clock; a compact timestamp built from known fields gives its
// instant.
#include <chrono>
#include <cstdio>
#include <string>

#include <date/date.h>

#include "FuzzSupport.hpp"
#include "intake/EventMapping_Code.hpp"
#include "support/FakeClock.hpp"

namespace {

// The local clock, UTC with no offset, stands at this time and 999 ms.
constexpr int64_t kClockMs = 1'780'315'200'000;

bool HasEightDigits(const std::string& s) {
  int lRun = 0;
  for (char c : s) {
    lRun = (c >= '0' && c <= '9') ? lRun + 1 : 0;
    if (lRun >= 8) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* lData, size_t lSize) {
  static TFakeClock sClock(TFakeClock::kStartMonotonicMs, kClockMs + 999);
  sClock.SetFixedOffsetMinutes(0);
  TEventMappingSettings lSettings;
  lSettings.Log = [](const std::string&) {};

  fuzz::TInput lIn(lData, lSize);
  const uint8_t lMode = lIn.Byte();
  if (lMode & 1) {
    const std::string lName = lIn.Rest();
    const int64_t lMs = ImageTimeFromFileName(lName, lSettings);
    if (!HasEightDigits(lName) && lMs != kClockMs) fuzz::Fail("time out of a name without digits");
    return 0;
  }
  // prefix + compact timestamp + suffix without digits.
  const int lYear = 1970 + lIn.Byte() % 130;
  const unsigned lMonth = 1 + lIn.Byte() % 12;
  const unsigned lDay = 1 + lIn.Byte() % 28;
  const int lHour = lIn.Byte() % 24, lMinute = lIn.Byte() % 60, lSecond = lIn.Byte() % 60;
  const int lMilli = lIn.U16() % 1000;
  const char lSeparator = (lIn.Byte() & 1) ? 'T' : 'Z';
  std::string lPrefix = lIn.Text(20);
  for (char& c : lPrefix)
    if (c >= '0' && c <= '9') c = '_';
  char lStamp[64];
  std::snprintf(lStamp, sizeof lStamp, "%04d%02u%02u%c%02d%02d%02d.%03dZ", lYear, lMonth, lDay, lSeparator,
                lHour, lMinute, lSecond, lMilli);
  const std::string lName = lPrefix + lStamp + ".jpg";
  using namespace std::chrono;
  const auto lExpected = date::sys_days(date::year(lYear) / date::month(lMonth) / date::day(lDay)) +
                         hours(lHour) + minutes(lMinute) + seconds(lSecond) + milliseconds(lMilli);
  if (ImageTimeFromFileName(lName, lSettings) != lExpected.time_since_epoch().count())
    fuzz::Fail("compact timestamp read wrong");
  return 0;
}
