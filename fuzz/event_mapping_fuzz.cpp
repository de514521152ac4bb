// Event mapping on any document: a Boolean or one of the mapping's own
// errors, never another fault; a mapped signal keeps the rules' invariants.
#include <string>

#include "FuzzSupport.hpp"
#include "common/CommonUtils.hpp"
#include "intake/EventMapping_Code.hpp"
#include "support/FakeClock.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* lData, size_t lSize) {
  static TFakeClock sClock;
  fuzz::TInput lIn(lData, lSize);
  TEventMappingSettings lSettings;
  lSettings.ChangeTestToExternal = (lIn.Byte() & 1) != 0;
  lSettings.Log = [](const std::string&) {};
  const std::string lDocument = lIn.Rest();

  TSignal s;
  // A fixed reception time, with the source time starting equal to it, lets the checks below
  // notice a changed TimeIn or a source time altered without being marked valid.
  s.TimeIn = 1'780'300'000;
  s.TimeSource = s.TimeIn;
  s.SignalType = 0;
  try {
    // False means no signal to check. The two exception types below are accepted outcomes; another
    // type escapes and ends the run.
    if (!MapEventToSignal(lDocument, s, lSettings)) return 0;
  } catch (const EXmlError&) {
    return 0;
  } catch (const EConvertError&) {
    return 0;
  }
  if (s.SignalType != stExternal && s.SignalType != stTest) fuzz::Fail("signal type");
  // A signal may stay a test only with the conversion switched off, and then Extension2 must still
  // be empty.
  if (s.SignalType == stTest && (lSettings.ChangeTestToExternal || !s.Extension2.empty()))
    fuzz::Fail("test event read past its type");
  if (s.TimeIn != 1'780'300'000) fuzz::Fail("reception time changed");
  if (s.SourceTimeValid && s.TimeSource <= 0) fuzz::Fail("valid source time not after 1970");
  if (!s.SourceTimeValid && s.TimeSource != s.TimeIn)
    fuzz::Fail("invalid source time not the reception time");
  if (!s.SourceTimeValid && s.SourceTimeUtc) fuzz::Fail("invalid source time marked as an instant");
  return 0;
}
