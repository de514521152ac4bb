#include "GroupMultimedia/GroupMultimediaJournal_Code.hpp"

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <set>
#include <sstream>

#include <pugixml.hpp>

#include "common/CommonUtils.hpp"
#include "platform/fs.hpp"
#include "queues/MultimediaBuffer_Code.hpp"
#include "queues/QuestionsBuffer_Code.hpp"

namespace {

const char* const kJournalExtension = ".grp";

// Files are matched by name alone, so two spellings of one directory cannot make an image look
// like two.
std::string NameOf(const std::string& lPath) { return std::filesystem::path(lPath).filename().string(); }

bool EndsWithText(const std::string& lText, const std::string& lEnd) {
  return lText.size() >= lEnd.size() && lText.compare(lText.size() - lEnd.size(), lEnd.size(), lEnd) == 0;
}

std::vector<std::string> JournalNames(const TGroupMultimediaContext& lContext) {
  std::vector<std::string> r;
  for (const std::string& n : platform::ListRegularFiles(lContext.Directory()))
    if (EndsWithText(n, kJournalExtension)) r.push_back(n);
  std::sort(r.begin(), r.end());
  return r;
}

struct TJournal {
  TGUID Id;
  TMultimediaSaveAsType SaveAs = msatDontSave;
  TSignal Signal;
  std::vector<TMultimediaItem> Items;
};

// Throws when the file cannot be read or parsed, lacks the root or its Signal, or has no GUID in
// its name; the callers catch this. Other missing nodes do not throw, since pugixml reads them as
// 0, false or no items.
TJournal ReadJournal(const std::string& lPath) {
  const auto lText = platform::ReadWholeFile(lPath);
  if (!lText) throw EInOutError("Cannot read " + lPath);
  pugi::xml_document lDoc;
  const pugi::xml_parse_result lParsed =
      lDoc.load_buffer(lText->data(), lText->size(), kSignalXmlParseOptions);
  if (!lParsed) throw EXmlError(std::string(lParsed.description()) + " in " + lPath);
  const pugi::xml_node lRoot = lDoc.child("GroupMultimedia");
  const pugi::xml_node lSignal = lRoot.child("Signal");
  if (!lRoot || !lSignal) throw EXmlError("Not a group journal: " + lPath);
  TJournal j;
  // The name carries the GUID's 32 digits.
  std::string lDigits = NameOf(lPath).substr(0, 32);
  // Puts back what GroupJournalPath strips: 0123456789ABCDEF0123456789ABCDEF becomes
  // {01234567-89AB-CDEF-0123-456789ABCDEF}. A name under 20 characters already makes substr throw
  // std::out_of_range here, before the length check below.
  const std::string lGuid = "{" + lDigits.substr(0, 8) + "-" + lDigits.substr(8, 4) + "-" +
                            lDigits.substr(12, 4) + "-" + lDigits.substr(16, 4) + "-" + lDigits.substr(20) +
                            "}";
  if (lDigits.size() != 32 || !StringToGuid(lGuid, j.Id)) throw EConvertError("No group GUID in " + lPath);
  j.SaveAs = static_cast<TMultimediaSaveAsType>(lRoot.child("SaveAs").text().as_uint());
  j.Signal = SignalFromXml(lSignal);
  // Journals of earlier runs lack them: their times are local counts.
  j.Signal.TimeInUtc = lRoot.child("TimeInUtc").text().as_bool();
  j.Signal.SourceTimeUtc = lRoot.child("SourceTimeUtc").text().as_bool();
  for (const pugi::xml_node lItem : lRoot.child("Items").children("Item"))
    j.Items.push_back(TMultimediaItem{lItem.text().get(), lItem.attribute("Time").as_llong()});
  return j;
}

}  // namespace

// The name is the GUID without braces and dashes, so ReadJournal can get the GUID back from it.
std::string GroupJournalPath(const TGroupMultimediaContext& lContext, const TGUID& lId) {
  std::string lDigits;
  for (char c : GuidToString(lId))
    if (c != '{' && c != '}' && c != '-') lDigits.push_back(c);
  return lContext.Directory() + lDigits + kJournalExtension;
}

void SaveGroupJournal(TGroupMultimedia& lGroup, const TGroupMultimediaContext& lContext) {
  pugi::xml_document lDoc;
  auto lDeclaration = lDoc.append_child(pugi::node_declaration);
  lDeclaration.append_attribute("version") = "1.0";
  lDeclaration.append_attribute("encoding") = "UTF-8";
  pugi::xml_node lRoot = lDoc.append_child("GroupMultimedia");
  {
    platform::RecursiveMutexLock lGuard(lGroup.Lock());
    lRoot.append_child("SaveAs").text().set(static_cast<unsigned>(lGroup.GetSaveMultimediaAs()));
    const TSignal lSignal = lGroup.Signal();
    SignalToXml(lSignal, lRoot.append_child("Signal"));
    lRoot.append_child("TimeInUtc").text().set(lSignal.TimeInUtc ? "1" : "0");
    lRoot.append_child("SourceTimeUtc").text().set(lSignal.SourceTimeUtc ? "1" : "0");
    pugi::xml_node lItems = lRoot.append_child("Items");
    for (int i = 0; i < lGroup.Count(); ++i) {
      const TMultimediaItem lItem = lGroup.GetItem(i);
      // Their writeback started when they were added: one wait for all.
      platform::SyncFile(lItem.fFilePath);
      pugi::xml_node n = lItems.append_child("Item");
      n.append_attribute("Time") = static_cast<long long>(lItem.fFileAddedTime);
      n.text().set(lItem.fFilePath.c_str());
    }
  }
  std::ostringstream lOut;
  lDoc.save(lOut, "", pugi::format_raw, pugi::encoding_utf8);
  const std::string lPath = GroupJournalPath(lContext, lGroup.GetId());
  // A group's journal is written once, under the group's own GUID.
  platform::WriteNewFileDurable(lPath, lOut.str());
  lGroup.SetJournal(TGroupMultimedia::TJournal::Written);
  lContext.WriteLog(lGroup.LogId() + " Group journal written - " + lPath);
}

void RemoveGroupJournal(TGroupMultimedia& lGroup, const TGroupMultimediaContext& lContext) {
  if (lGroup.Journal() == TGroupMultimedia::TJournal::None) return;
  // Cleared before the delete, so a failed delete is not tried again by a later call, such as the
  // test for Recovered at the end of Finish.
  lGroup.SetJournal(TGroupMultimedia::TJournal::None);
  const TGUID lId = lGroup.GetId();
  const std::string lPath = GroupJournalPath(lContext, lId);
  try {
    // Not flushed: a journal back after a power failure only offers its
    // images once more, and the loader leaves out those already queued or
    // gone. The next durable change in the directory flushes it anyway.
    platform::RemoveFile(lPath);
    lContext.WriteLog("[" + GuidToString(lId) + "] Group journal removed");
  } catch (const std::exception& e) {
    // Left behind, it only makes the group's images go once more.
    lContext.WriteLog("[" + GuidToString(lId) + "] Cannot delete group journal - " + e.what());
  }
}

// Builds a committed group for each journal of lDriverPort that still has images to send. Journals
// of other ports stay untouched, and a bad journal is logged and marked without stopping the rest.
std::vector<std::unique_ptr<TGroupMultimedia>> LoadGroupJournals(const TGroupMultimediaContext& lContext,
                                                                 int lDriverPort) {
  std::vector<std::unique_ptr<TGroupMultimedia>> r;
  // Images the buffer already has. A run that ended between queueing a group and removing its
  // journal leaves both, and taking these up again would send them twice. With three images in the
  // journal and one held here, the group comes back with two.
  std::set<std::string> lHeld;
  if (lContext.MultimediaBuffer)
    for (const std::string& p : lContext.MultimediaBuffer->DataFilePaths()) lHeld.insert(NameOf(p));
  std::vector<std::string> lNames;
  try {
    lNames = JournalNames(lContext);
  } catch (const std::exception& e) {
    lContext.WriteLog("Cannot list group journals - " + std::string(e.what()));
    return r;
  }
  for (const std::string& lName : lNames) {
    const std::string lPath = lContext.Directory() + lName;
    try {
      TJournal j = ReadJournal(lPath);
      if (j.Signal.DriverPort != lDriverPort) continue;
      auto lGroup = std::make_unique<TGroupMultimedia>(j.Id, j.SaveAs, lContext);
      for (const TMultimediaItem& lItem : j.Items) {
        if (lHeld.count(NameOf(lItem.fFilePath)) || !platform::FileSize(lItem.fFilePath)) continue;
        lGroup->AddStoredItem(lItem.fFilePath, lItem.fFileAddedTime);
      }
      if (lGroup->Count() == 0) {
        // Nothing is left to send, so the journal goes. The state is set first because
        // RemoveGroupJournal returns at once for a new group's None.
        lGroup->SetJournal(TGroupMultimedia::TJournal::Recovered);
        RemoveGroupJournal(*lGroup, lContext);
        continue;
      }
      lGroup->Commit(j.Signal);
      lGroup->SetJournal(TGroupMultimedia::TJournal::Recovered);
      lContext.WriteLog(lGroup->LogId() + " Group multimedia taken up again from " + lPath);
      r.push_back(std::move(lGroup));
    } catch (const std::exception& e) {
      lContext.WriteLog("Cannot read group journal " + lPath + " - " + ExceptionText(e));
      MarkFileAsError(lPath);
    }
  }
  return r;
}

// Returns how many files were removed. An image whose group has no journal yet counts as
// unfinished and is deleted, so this must not run while groups are being received or results
// written.
int SweepMultimediaDirectory(const TGroupMultimediaContext& lContext) {
  std::set<std::string> lKept;
  if (lContext.MultimediaBuffer)
    for (const std::string& p : lContext.MultimediaBuffer->DataFilePaths()) lKept.insert(NameOf(p));
  std::vector<std::string> lFiles;
  try {
    lFiles = platform::ListRegularFiles(lContext.Directory());
  } catch (const std::exception& e) {
    lContext.WriteLog("Cannot list the multimedia directory - " + std::string(e.what()));
    return 0;
  }
  for (const std::string& lName : lFiles) {
    if (!EndsWithText(lName, kJournalExtension)) continue;
    try {
      for (const TMultimediaItem& lItem : ReadJournal(lContext.Directory() + lName).Items)
        lKept.insert(NameOf(lItem.fFilePath));
    } catch (const std::exception&) {
      // Its processor sets it aside; its images stay until then.
      return 0;
    }
  }
  // Deleting starts only after every journal has been read, since a later journal can name a file
  // listed earlier.
  int lRemoved = 0;
  for (const std::string& lName : lFiles) {
    std::string lLower = lName;
    std::transform(lLower.begin(), lLower.end(), lLower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Only the .mfh test ignores letter case. Journals and .error files stay even when nothing in
    // lKept names them.
    if (EndsWithText(lLower, ".mfh") || EndsWithText(lName, kJournalExtension) ||
        EndsWithText(lName, ".error") || lKept.count(lName))
      continue;
    try {
      platform::RemoveFileDurable(lContext.Directory() + lName);
      lContext.WriteLog("Removed unfinished multimedia file " + lName);
      ++lRemoved;
    } catch (const std::exception& e) {
      lContext.WriteLog("Cannot remove unfinished multimedia file " + lName + " - " + e.what());
    }
  }
  return lRemoved;
}
