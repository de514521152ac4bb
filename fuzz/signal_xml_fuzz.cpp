// Signal elements from XML (queue files, frames): whatever reads must write
// and read back to the same signal, in the tree and through the document text.
#include <cmath>
#include <cstring>
#include <sstream>

#include <pugixml.hpp>

#include "FuzzSupport.hpp"
#include "common/CommonUtils.hpp"
#include "host/Signal_Code.hpp"

namespace {

// The largest values (15 digits of DBL_MAX round above it) are written as a
// number that does not read back; that is a known limit of the number format,
// reported apart, and left out here so the run looks for other faults.
bool WritesOverflow(double lValue) { return std::fabs(lValue) > 1.79769313486231e308; }

// XML text turns CR and CR LF into LF; queued signals never hold control
// characters (the buffer replaces them), so that change is allowed here.
template <std::size_t N>
void NormaliseLineEnds(TShortString<N>& pText) {
  std::string lText = pText.str();
  std::string lOut;
  for (size_t i = 0; i < lText.size(); ++i) {
    if (lText[i] == '\r') {
      lOut += '\n';
      if (i + 1 < lText.size() && lText[i + 1] == '\n') ++i;
    } else {
      lOut += lText[i];
    }
  }
  pText = lOut;
}

TSignal AsReadFromText(TSignal s) {
  NormaliseLineEnds(s.HardwareNumber);
  NormaliseLineEnds(s.DriverName);
  NormaliseLineEnds(s.CanalType);
  NormaliseLineEnds(s.CanalSlot);
  NormaliseLineEnds(s.Code);
  NormaliseLineEnds(s.Extension1);
  NormaliseLineEnds(s.Extension2);
  NormaliseLineEnds(s.Extension3);
  NormaliseLineEnds(s.Extension4);
  NormaliseLineEnds(s.Extension5);
  NormaliseLineEnds(s.DriverPortName);
  return s;
}

// Value may be NaN, which equals nothing.
bool SameSignal(const TSignal& a, const TSignal& b) {
  TSignal lA = a;
  TSignal lB = b;
  if (std::isnan(lA.Value) && std::isnan(lB.Value)) lA.Value = lB.Value = 0;
  return lA == lB;
}

std::string Dump(const TSignal& s) {
  pugi::xml_document lDoc;
  SignalToXml(s, lDoc.append_child("Signal"));
  std::ostringstream lOut;
  lDoc.save(lOut, "", pugi::format_raw);
  return lOut.str();
}

TSignal ThroughText(const TSignal& lSignal, bool& pRead) {
  pugi::xml_document lDoc;
  SignalToXml(lSignal, lDoc.append_child("Data").append_child("Signal"));
  std::ostringstream lOut;
  lDoc.save(lOut, "", pugi::format_raw, pugi::encoding_utf8);
  const std::string lText = lOut.str();
  pugi::xml_document lAgain;
  pRead = false;
  if (!lAgain.load_buffer(lText.data(), lText.size(), kSignalXmlParseOptions)) return {};
  try {
    TSignal lResult = SignalFromXml(lAgain.document_element().child("Signal"));
    pRead = true;
    return lResult;
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return {};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* lData, size_t lSize) {
  pugi::xml_document lDoc;
  if (!lDoc.load_buffer(lData, lSize, kSignalXmlParseOptions)) return 0;
  pugi::xml_node lElement = lDoc.document_element();
  if (lElement.child("Signal")) lElement = lElement.child("Signal");
  TSignal lSignal;
  try {
    lSignal = SignalFromXml(lElement);
  } catch (const Exception&) {
    return 0;  // unreadable elements raise our exceptions, nothing else
  }
  if (WritesOverflow(lSignal.Value)) return 0;

  // The tree written by SignalToXml reads back to the same signal.
  pugi::xml_document lOut;
  pugi::xml_node lParent = lOut.append_child("Signal");
  SignalToXml(lSignal, lParent);
  TSignal lBack;
  try {
    lBack = SignalFromXml(lParent);
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s\nsignal: %s\n", e.what(), Dump(lSignal).c_str());
    fuzz::Fail("a written signal element does not read back");
  }
  // The number format keeps 15 significant digits, so Value may move once;
  // after that it must hold still.
  if (!(std::isnan(lBack.Value) && std::isnan(lSignal.Value)) && lBack.Value != lSignal.Value) {
    const double lScale = std::max(std::fabs(lSignal.Value), 1e-300);
    if (std::fabs(lBack.Value - lSignal.Value) / lScale > 1e-14) fuzz::Fail("Value changed beyond 15 digits");
    lSignal.Value = lBack.Value;
  }
  if (!SameSignal(lSignal, lBack)) {
    std::fprintf(stderr, "read:  %s\nagain: %s\n", Dump(lSignal).c_str(), Dump(lBack).c_str());
    fuzz::Fail("SignalToXml/SignalFromXml changed the signal");
  }

  // The same through the document text, as the signal files hold it.
  bool lRead = false;
  const TSignal lFromText = ThroughText(lSignal, lRead);
  if (!lRead) {
    std::fprintf(stderr, "signal: %s\n", Dump(lSignal).c_str());
    fuzz::Fail("a saved signal document does not read back");
  }
  if (!SameSignal(AsReadFromText(lSignal), lFromText)) {
    std::fprintf(stderr, "read:  %s\nagain: %s\n", Dump(lSignal).c_str(), Dump(lFromText).c_str());
    fuzz::Fail("the signal changed through its document text");
  }
  return 0;
}
