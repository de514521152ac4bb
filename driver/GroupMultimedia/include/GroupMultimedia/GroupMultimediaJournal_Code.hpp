#pragma once
// A committed group is written down before its device hears "written", so
// that a driver killed before the group was processed still sends its images
// after the following start.
//
// Journal file: the multimedia directory + the group's GUID as 32 upper-case
// hexadecimal digits + ".grp"; an XML document (UTF-8) with the root
// element `GroupMultimedia` holding `SaveAs` (the save mode, decimal), the
// committing signal as the element `Signal` (the signal's XML element form,
// times as the mapping left them), `TimeInUtc` and `SourceTimeUtc` ("1" when
// the signal's reception or source time is a UTC count, "0" or missing when
// it is local) and `Items` with one `Item` per image (text: the image file's
// path; attribute `Time`: its time in ms).
//
// The request handler writes it before answering (SaveGroupJournal); the
// processor removes it once the group's results are queued, or after the
// one retry a recovered group gets (an interruption by a stop is no retry).
// A processor starting on a port takes up the journals of that port
// (LoadGroupJournals). At start, files of the directory that no description
// file and no journal names are what killed runs left half-made;
// SweepMultimediaDirectory removes them.
#include <memory>
#include <string>
#include <vector>

#include "GroupMultimedia/GroupMultimediaTypes_Code.hpp"

std::string GroupJournalPath(const TGroupMultimediaContext& lContext, const TGUID& lId);

// Makes the group's image files durable, then writes its journal durably (the
// journal's directory flush also covers the images' names); raises
// platform::FileError when they are not on disk.
void SaveGroupJournal(TGroupMultimedia& lGroup, const TGroupMultimediaContext& lContext);
// Deletes the group's journal, when it has one; a journal that cannot be
// deleted is logged.
void RemoveGroupJournal(TGroupMultimedia& lGroup, const TGroupMultimediaContext& lContext);

// The committed groups whose journals name the signal port lDriverPort, in
// name order. An image whose file is gone or that the multimedia buffer holds
// already is left out; a journal left with no image is deleted, one that
// cannot be read gets ".error" appended.
std::vector<std::unique_ptr<TGroupMultimedia>> LoadGroupJournals(const TGroupMultimediaContext& lContext,
                                                                 int lDriverPort);

// Removes the files of the multimedia directory that are neither description
// files, journals nor set aside (".error"), and that no description file and
// no journal names. Returns how many were removed. To be called before any
// receiver or device thread can write there.
int SweepMultimediaDirectory(const TGroupMultimediaContext& lContext);
