#pragma once
// Event log: syslog with the service name as ident, plus one JSON line per
// entry in the file named by ORVANE_EVENTLOG when it is set.
#include <string>

namespace platform {

enum class EventType { Success, Error, Warning, Information };

struct EventMessage {
  int id;
  const char* english;  // "%1" marks the insertion string
  const char* polish;
};

// Registers the message table of a source (the service's IDs and texts).
void RegisterEventMessages(const std::string& lSource, const EventMessage* lMessages, int lCount);

// Writes one entry; the text is the English message with %1 replaced.
// JSON line: {"id":1,"type":"success","text":"Service started"}
// Returns the text as the system log received it (without a line break).
std::string ReportEvent(const std::string& lSource, int lId, EventType lType,
                        const std::string& lInsertion = "");

}  // namespace platform
