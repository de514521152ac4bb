/*
 * Reports numbered events to syslog and, when an environment variable names a file, also as JSON
 * lines. RegisterEventMessages fills a table of English and Polish texts per source; ReportEvent
 * looks the ID up there, puts the insertion into both texts and sends the English one to syslog.
 * One lock covers the tables and the syslog identity, and is held for the whole report.
 */
#include "platform/eventlog.hpp"

#include <syslog.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/fs.hpp"
#include "platform/mutex.hpp"

namespace platform {

namespace {

struct Message {
  std::string english;
  std::string polish;
};

platform::Mutex gLock;
std::map<std::string, std::map<int, Message>> gTables;  // by source
std::string gSyslogIdent;                               // openlog keeps the pointer

std::string Insert(const std::string& lText, const std::string& lInsertion) {
  std::string out;
  for (size_t i = 0; i < lText.size(); ++i) {
    // Every "%1" is replaced. The inserted text is not scanned again, so a "%1" inside it stays as
    // it is.
    if (lText[i] == '%' && i + 1 < lText.size() && lText[i + 1] == '1') {
      out += lInsertion;
      ++i;
    } else {
      out += lText[i];
    }
  }
  return out;
}

const char* TypeName(EventType lType) {
  switch (lType) {
    case EventType::Success: return "success";
    case EventType::Error: return "error";
    case EventType::Warning: return "warning";
    case EventType::Information: return "information";
  }
  return "information";
}

int SyslogPriority(EventType lType) {
  switch (lType) {
    case EventType::Success: return LOG_NOTICE;
    case EventType::Error: return LOG_ERR;
    case EventType::Warning: return LOG_WARNING;
    case EventType::Information: return LOG_INFO;
  }
  return LOG_INFO;
}

}  // namespace

void RegisterEventMessages(const std::string& lSource, const EventMessage* lMessages, int lCount) {
  platform::MutexLock guard(gLock);
  auto& table = gTables[lSource];
  for (int i = 0; i < lCount; ++i) {
    // Registering an ID again for the same source replaces its texts. A null text is stored as an
    // empty one, since a std::string cannot be built from null.
    table[lMessages[i].id] = Message{lMessages[i].english ? lMessages[i].english : "",
                                     lMessages[i].polish ? lMessages[i].polish : ""};
  }
}

std::string ReportEvent(const std::string& lSource, int lId, EventType lType, const std::string& lInsertion) {
  platform::MutexLock guard(gLock);
  std::string english;
  std::string polish;
  auto table = gTables.find(lSource);
  // Points into the table, which is valid only because the lock stays held until the texts are
  // built.
  const Message* message = nullptr;
  if (table != gTables.end()) {
    auto it = table->second.find(lId);
    if (it != table->second.end()) message = &it->second;
  }
  if (message != nullptr) {
    english = Insert(message->english, lInsertion);
    polish = Insert(message->polish, lInsertion);
  } else {
    // Unknown ID: still record what was reported.
    english = "Event ID " + std::to_string(lId) + (lInsertion.empty() ? "" : ": " + lInsertion);
    polish = english;
  }

  // syslog has one identity per process, so it is reopened when the source changes. The string is
  // a global because it must outlive this call.
  if (gSyslogIdent != lSource) {
    gSyslogIdent = lSource;
    openlog(gSyslogIdent.c_str(), LOG_PID, LOG_DAEMON);
  }
  std::string line = english;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // The text goes through "%s" because a percent sign in it would otherwise be read as a format
  // directive.
  syslog(SyslogPriority(lType), "%s", line.c_str());

  // Each event is one JSON object on its own line. Its texts keep the trailing line breaks that
  // were cut for syslog and for the returned line.
  const char* file = std::getenv("ORVANE_EVENTLOG");
  if (file != nullptr && *file != '\0') {
    nlohmann::ordered_json entry;
    entry["id"] = lId;
    entry["type"] = TypeName(lType);
    entry["text"] = english;
    entry["text_pl"] = polish;
    // Insertion strings may carry bytes that are not UTF-8; those become U+FFFD.
    AppendToFile(file, entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  }
  return line;
}

}  // namespace platform
