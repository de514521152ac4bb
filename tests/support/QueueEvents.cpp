/*
 * Empties question and signal buffers for tests. Questions are answered one by one until none is
 * due, and those of the event type are parsed from XML into plain structs; signals are fetched and
 * removed by their GUID.
 */
#include "support/QueueEvents.hpp"

#include <algorithm>

#include <pugixml.hpp>

#include "queues/QuestionsBuffer_Code.hpp"
#include "queues/SignalBuffer_Code.hpp"

namespace {

constexpr uint16_t kEventFrameType = 9;
constexpr uint8_t kAcknowledged = 2;

}  // namespace

std::vector<TQueuedEvent> DrainEvents(TQuestionsBuffer& lBuffer) {
  std::vector<TQueuedEvent> lEvents;
  uint16_t lType = 0, lInstallation = 0;
  std::string lBody;
  TGUID lGuid, lModule;
  uint8_t lDirection = 0;
  while (lBuffer.GetQuestion(lType, lBody, lGuid, lInstallation, lModule, lDirection)) {
    if (lType == kEventFrameType) {
      pugi::xml_document lDoc;
      lDoc.load_string(lBody.c_str());
      // A missing element yields a null node, whose child values are empty strings, so a malformed
      // body still adds an entry.
      const pugi::xml_node lEvent = lDoc.child("Data").child("SystemEvent");
      lEvents.push_back(
          {lEvent.child_value("Text"), lEvent.child_value("Details"), lEvent.child_value("EventType")});
    }
    // Messages of other types are answered too, though they leave nothing in the result.
    TQuestionAnswer lAnswer;
    lAnswer.FrameType = lType;
    lAnswer.FrameGUID = lGuid;
    lAnswer.Direction = kAcknowledged;
    lBuffer.AddAnswer(lAnswer);
  }
  return lEvents;
}

int CountEvents(const std::vector<TQueuedEvent>& lEvents, const std::string& lText) {
  // The whole text must be equal; a part of it does not count.
  return static_cast<int>(
      std::count_if(lEvents.begin(), lEvents.end(), [&](const TQueuedEvent& e) { return e.Text == lText; }));
}

std::vector<TSignal> DrainSignals(TSignalBuffer& lBuffer) {
  std::vector<TSignal> lSignals;
  TSignal s;
  TGUID g;
  while (lBuffer.Get(s, g)) {
    lSignals.push_back(s);
    lBuffer.Remove(g);
  }
  return lSignals;
}
