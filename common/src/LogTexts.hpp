#pragma once
// The fixed texts of the log blocks: Polish for the driver, English for the
// camera plug-in.
#include "common/Logging.hpp"

struct TLogging::TBlockTexts {
  const char* ProgramLine;
  const char* Modified;
  const char* Size;
  const char* VersionSuffix;
  const char* SessionStarted;
  const char* SessionLasts;
  const char* HeaderMiddle;
  const char* KindHour;
  const char* KindDay;
  const char* KindHourGenitive;
  const char* KindDayGenitive;
  const char* KindLimited;  // before the size limit
  const char* LimitUnit;    // after it
  const char* Number;
  const char* ContinuationOf;
  const char* Overwritten;
  const char* ClosingMiddle;
  const char* ContinuedIn;
  const char* Order;
  const char* OrderCorrect;
  const char* OrderRepeated;
  const char* Attempts;
  const char* Failed;
  const char* WarningStart;
  const char* WarningHour;
  const char* WarningDay;
  const char* WarningLimited;
  const char* WarningLimitedEnd;
  const char* WarningEnd;
  const char* SessionEnd;
  const char* SessionEndLasted;
  const char* Days;
  const char* DurationUnits;
  const char* DayNames[7];
};

const TLogging::TBlockTexts& PolishLogTexts();
const TLogging::TBlockTexts& EnglishLogTexts();
