#include "QueueFiles.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sstream>

#include "common/CommonUtils.hpp"
#include "platform/fs.hpp"
#include "queues/QueueTypes.hpp"

namespace queues_detail {

namespace {

constexpr int64_t kDeleteEventLimitSeconds = 60;

bool EndsWith(const std::string& lText, const std::string& lTail) {
  // The size test has to come first: with a tail longer than the text the unsigned subtraction
  // would wrap and compare would throw.
  return lText.size() >= lTail.size() && lText.compare(lText.size() - lTail.size(), lTail.size(), lTail) == 0;
}

}  // namespace

void LogUnsynced(const platform::DurableOutcome& lOutcome, const std::string& lPath, const TQueueLog& lLog) {
  if (!lOutcome.Synced && lLog) lLog("Written but not flushed to disk: " + lPath + " - " + lOutcome.Problem);
}

std::string LowerAscii(std::string lText) {
  for (char& c : lText) {
    // Only A to Z change, so the result does not depend on the locale and the bytes of non-ASCII
    // letters stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lText;
}

std::vector<std::string> ListQueueFiles(const std::string& lDirectory, const std::string& lExtension) {
  std::vector<std::string> result;
  const std::string ext = LowerAscii(lExtension);
  const std::string tempSuffix = platform::kTempSuffix;
  const std::string directory = WithTrailingSeparator(lDirectory);
  for (const std::string& name : platform::ListRegularFiles(lDirectory)) {
    const std::string lower = LowerAscii(name);
    if (EndsWith(lower, tempSuffix)) {
      // A write interrupted before its rename; the final file (if any) still
      // holds the previous complete state.
      if (lower.find(ext + ".") != std::string::npos) {
        // A leftover that cannot be removed must not stop the listing; it is skipped either way.
        try {
          platform::RemoveFileDurable(directory + name);
        } catch (const platform::FileError&) {
        }
      }
      continue;
    }
    const size_t dot = lower.rfind('.');
    // A file named just ".sig" has its dot at position 0 and is left out. The comparison uses the
    // lowered name, but the path keeps the original case, which a case-sensitive file system
    // needs.
    if (dot != std::string::npos && dot > 0 && lower.substr(dot) == ext) result.push_back(directory + name);
  }
  std::sort(result.begin(), result.end());
  return result;
}

void AddDeclaration(pugi::xml_document& pDoc) {
  pugi::xml_node decl = pDoc.prepend_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
}

std::string DocumentText(const pugi::xml_document& lDoc) {
  std::ostringstream out;
  lDoc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
}

void SaveDocument(const pugi::xml_document& lDoc, const std::string& lPath, const TQueueLog& lLog,
                  platform::DurableTarget lTarget) {
  const std::string text = DocumentText(lDoc);
  LogUnsynced(lTarget == platform::DurableTarget::New ? platform::WriteNewFileDurable(lPath, text)
                                                      : platform::WriteFileDurable(lPath, text),
              lPath, lLog);
}

void LoadDocument(pugi::xml_document& pDoc, const std::string& lPath, unsigned int lOptions) {
  const auto data = platform::ReadWholeFile(lPath);
  if (!data) throw EInOutError("Cannot read file " + lPath);
  const pugi::xml_parse_result parsed =
      pDoc.load_buffer(data->data(), data->size(), lOptions, pugi::encoding_auto);
  if (!parsed) throw EXmlError(std::string(parsed.description()) + " (" + lPath + ")");
  // With parse_fragment among the options pugixml accepts a text without a root element, so this
  // test is what lets callers use document_element() unchecked.
  if (!pDoc.document_element()) throw EXmlError("No root element (" + lPath + ")");
}

std::string WithTrailingSeparator(const std::string& lDirectory) {
  // An empty directory stays empty, because a lone separator would turn a relative name into one
  // at the root.
  if (lDirectory.empty() || lDirectory.back() == '/' || lDirectory.back() == '\\') return lDirectory;
  return lDirectory + static_cast<char>(std::filesystem::path::preferred_separator);
}

void EnsureDirectory(const std::string& lDirectory, const TQueueLog& lLog) {
  LogUnsynced(platform::CreateDirectoriesDurable(lDirectory), lDirectory, lLog);
}

void FlushQueueDirectory(const std::string& lDirectory, const TQueueLog& lLog) {
  const platform::DurableOutcome outcome = platform::FlushDirectory(lDirectory);
  if (!outcome.Synced && lLog) lLog("Deletions not flushed to disk: " + lDirectory + " - " + outcome.Problem);
}

bool RemoveQueueFile(const std::string& lPath, int64_t& pLastEvent, const TQueueLog& lLog,
                     const TQueueEvent& lEvent, bool lFlush) {
  try {
    if (!lFlush) {
      platform::RemoveFile(lPath);
      return true;
    }
    const platform::DurableOutcome outcome = platform::RemoveFileDurable(lPath);
    if (!outcome.Synced && lLog) lLog("Deleted but not flushed to disk: " + lPath + " - " + outcome.Problem);
    return true;
  } catch (const platform::FileError& e) {
    if (e.Code() == ENOENT) return true;
    const std::string details = ExceptionText(e);
    if (lLog) lLog("Cannot delete queue file " + lPath + " - " + details);
    const int64_t now = QueueTickSeconds();
    // The kNoEventYet test must stand before the subtraction, which would overflow on the smallest
    // int64_t. If a failure at tick 100 sends an event, one at 130 is only logged and one at 160
    // sends the next.
    if (pLastEvent == kNoEventYet || now - pLastEvent >= kDeleteEventLimitSeconds) {
      pLastEvent = now;
      if (lEvent) lEvent("Nie można usunąć pliku kolejki z dysku.", details);
    }
    return false;
  }
}

}  // namespace queues_detail
