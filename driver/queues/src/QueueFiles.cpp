#include "QueueFiles.hpp"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "common/CommonUtils.hpp"
#include "platform/fs.hpp"

namespace fs = std::filesystem;

namespace queues_detail {

std::string LowerAscii(std::string lText) {
  for (char& c : lText) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lText;
}

namespace {

bool EndsWith(const std::string& lText, const std::string& lTail) {
  return lText.size() >= lTail.size() &&
         lText.compare(lText.size() - lTail.size(), lTail.size(), lTail) == 0;
}

}  // namespace

std::vector<std::string> ListQueueFiles(const std::string& lDirectory, const std::string& lExtension) {
  std::vector<std::string> result;
  const std::string ext = LowerAscii(lExtension);
  const std::string tempSuffix = platform::kTempSuffix;
  std::error_code ec;
  for (fs::directory_iterator it(lDirectory, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeEc;
    if (!it->is_regular_file(typeEc)) continue;
    const std::string name = it->path().filename().string();
    const std::string lower = LowerAscii(name);
    if (EndsWith(lower, tempSuffix)) {
      // A write interrupted before its rename; the final file (if any) still
      // holds the previous complete state.
      if (lower.find(ext + ".") != std::string::npos) {
        try {
          platform::RemoveFileDurable(it->path().string());
        } catch (const platform::FileError&) {
        }
      }
      continue;
    }
    if (it->path().extension().string().size() == ext.size() && EndsWith(lower, ext)) {
      result.push_back(it->path().string());
    }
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

void SaveDocument(const pugi::xml_document& lDoc, const std::string& lPath) {
  platform::WriteFileDurable(lPath, DocumentText(lDoc));
}

void LoadDocument(pugi::xml_document& pDoc, const std::string& lPath, unsigned int lOptions) {
  const auto data = platform::ReadWholeFile(lPath);
  if (!data) throw EInOutError("Cannot read file " + lPath);
  const pugi::xml_parse_result parsed =
      pDoc.load_buffer(data->data(), data->size(), lOptions, pugi::encoding_auto);
  if (!parsed) throw EXmlError(std::string(parsed.description()) + " (" + lPath + ")");
  if (!pDoc.document_element()) throw EXmlError("No root element (" + lPath + ")");
}

std::string WithTrailingSeparator(const std::string& lDirectory) {
  if (lDirectory.empty() || lDirectory.back() == '/' || lDirectory.back() == '\\') return lDirectory;
  return lDirectory + static_cast<char>(fs::path::preferred_separator);
}

bool EnsureDirectory(const std::string& lDirectory) {
  std::error_code ec;
  if (fs::is_directory(lDirectory, ec)) return true;
  fs::create_directories(lDirectory, ec);
  return fs::is_directory(lDirectory, ec);
}

}  // namespace queues_detail
