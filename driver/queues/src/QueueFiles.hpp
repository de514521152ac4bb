#pragma once
// File and XML helpers used by the three queues (not part of the interface).
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/fs.hpp"

#include <pugixml.hpp>

namespace queues_detail {

// A line of the buffer's own log.
using TQueueLog = std::function<void(const std::string& lText)>;
// An error event of the buffer (text, details).
using TQueueEvent = std::function<void(const std::string& lText, const std::string& lDetails)>;

// Lists the files of lDirectory whose extension equals lExtension (".sig",
// any case), sorted by name so that the order does not depend on the file
// system. Leftover temporary files of interrupted writes of such files are
// removed. No subdirectories. Raises platform::FileError when the directory
// cannot be read: a queue that cannot be read is not an empty queue.
std::vector<std::string> ListQueueFiles(const std::string& lDirectory, const std::string& lExtension);

// New document with the declaration version "1.0", encoding "UTF-8".
void AddDeclaration(pugi::xml_document& pDoc);
std::string DocumentText(const pugi::xml_document& lDoc);
// Writes the document atomically and durably; raises when the file is not in
// place. A directory that could not be flushed after the rename is logged:
// the file is there and counts as written. DurableTarget::New for a name just
// drawn: it is not looked up again, and a file there is never replaced.
void SaveDocument(const pugi::xml_document& lDoc, const std::string& lPath, const TQueueLog& lLog,
                  platform::DurableTarget lTarget = platform::DurableTarget::Replace);
// Reads and parses a file; throws EXmlError / EInOutError.
void LoadDocument(pugi::xml_document& pDoc, const std::string& lPath,
                  unsigned int lOptions = pugi::parse_default);

// Directory with one trailing separator.
std::string WithTrailingSeparator(const std::string& lDirectory);
// Creates the directory and its missing parents durably; raises
// platform::FileError when it cannot be made.
void EnsureDirectory(const std::string& lDirectory, const TQueueLog& lLog);

// Deletes the file of an item that has left its queue (a file that is already
// gone counts as deleted). One that cannot be deleted would be loaded and sent
// again at every start: it is logged, and reported with an error event at most
// once a minute of the tick clock (pLastEvent: time of the last one). False
// when the file is still there. lFlush false leaves the directory's flush to
// the caller.
constexpr int64_t kNoEventYet = std::numeric_limits<int64_t>::min();
bool RemoveQueueFile(const std::string& lPath, int64_t& pLastEvent, const TQueueLog& lLog,
                     const TQueueEvent& lEvent, bool lFlush = true);
// Logs a durable change whose directory could not be flushed.
void LogUnsynced(const platform::DurableOutcome& lOutcome, const std::string& lPath, const TQueueLog& lLog);
// Flushes the directory's entries; a failure is logged.
void FlushQueueDirectory(const std::string& lDirectory, const TQueueLog& lLog);

std::string LowerAscii(std::string lText);

}  // namespace queues_detail
