#pragma once
// The host's parameter document and the answer to it.
#include <cstdint>
#include <string>

// Values the host passes; the initialisers hold until the host sets them.
struct THostParameters {
  std::string ProgramPath;
  std::string UserName;    // kept, not used
  int64_t UserRights = 0;  // kept, not used
  int FontSize = 10;
  int64_t MainFormHandle = 0;  // kept
};

// Takes the root element's ProgramPath, UserName, UserRights (0 when not a
// number), FontSize (10 when not a number) and MainFormHandle (a decimal
// integer) into pParameters, in that order. False for an unparsable
// document, a missing element or a MainFormHandle that is no number;
// pParameters then holds the values taken before the failure.
bool ParseHostCommand(const std::string& lXml, THostParameters& pParameters);

// The document a host passes for lParameters (root element Params).
std::string HostCommandDocument(const THostParameters& lParameters);

// <Data><Result>True|False</Result></Data>.
std::string HostAnswer(bool lResult);
