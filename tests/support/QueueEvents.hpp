#pragma once
// The system events a test's question buffer holds, taken out the way the
// Kernel link takes them: each due message is acknowledged.
#include <string>
#include <vector>

class TQuestionsBuffer;
class TSignalBuffer;
struct TSignal;

struct TQueuedEvent {
  std::string Text;
  std::string Details;
  std::string EventType;  // "Error" or "Info"
};

// Takes every due message of the buffer, acknowledging each, and returns the
// system events among them in the order they were queued.
std::vector<TQueuedEvent> DrainEvents(TQuestionsBuffer& lBuffer);

// Takes every signal out of the buffer, oldest first, removing each.
std::vector<TSignal> DrainSignals(TSignalBuffer& lBuffer);

int CountEvents(const std::vector<TQueuedEvent>& lEvents, const std::string& lText);
