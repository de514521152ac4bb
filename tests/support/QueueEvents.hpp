#pragma once
// The system events a test's question buffer holds, taken out the way the
// Kernel link takes them: each due message is acknowledged.
#include <string>
#include <vector>

class TQuestionsBuffer;

struct TQueuedEvent {
  std::string Text;
  std::string Details;
  std::string EventType;  // "Error" or "Info"
};

// Takes every due message of the buffer, acknowledging each, and returns the
// system events among them in the order they were queued.
std::vector<TQueuedEvent> DrainEvents(TQuestionsBuffer& lBuffer);

int CountEvents(const std::vector<TQueuedEvent>& lEvents, const std::string& lText);
