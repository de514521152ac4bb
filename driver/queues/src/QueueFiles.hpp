#pragma once
// File and XML helpers used by the three queues (not part of the interface).
#include <cstdint>
#include <string>
#include <vector>

#include <pugixml.hpp>

namespace queues_detail {

// Lists the files of lDirectory whose extension equals lExtension (".sig",
// any case), sorted by name so that the order does not depend on the file
// system. Leftover temporary files of interrupted writes of such files are
// removed. No subdirectories.
std::vector<std::string> ListQueueFiles(const std::string& lDirectory, const std::string& lExtension);

// New document with the declaration version "1.0", encoding "UTF-8".
void AddDeclaration(pugi::xml_document& pDoc);
std::string DocumentText(const pugi::xml_document& lDoc);
// Writes the document atomically and durably; throws on failure.
void SaveDocument(const pugi::xml_document& lDoc, const std::string& lPath);
// Reads and parses a file; throws EXmlError / EInOutError.
void LoadDocument(pugi::xml_document& pDoc, const std::string& lPath,
                  unsigned int lOptions = pugi::parse_default);

// Directory with one trailing separator.
std::string WithTrailingSeparator(const std::string& lDirectory);
bool EnsureDirectory(const std::string& lDirectory);

std::string LowerAscii(std::string lText);

}  // namespace queues_detail
