#pragma once
// Small types shared by the outbound queues and their users.
#include <cstdint>
#include <functional>
#include <string>

// A GUID as the Kernel protocol carries it (the frame codec turns it into
// the 16-byte Windows layout).
struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {0, 0, 0, 0, 0, 0, 0, 0};

  friend bool operator==(const TGUID&, const TGUID&) = default;
};

TGUID NewGuid();                       // random, version 4
bool IsNullGuid(const TGUID& lGuid);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case.
std::string GuidToString(const TGUID& lGuid);
// Accepts the form above with or without braces; false when not a GUID.
bool StringToGuid(const std::string& lText, TGUID& pGuid);

// Wall clock of the queues (UTC seconds since 1970-01-01 00:00:00). Tests
// replace it; an empty function restores the system clock.
int64_t QueueUtcNowSeconds();
void SetQueueUtcClock(std::function<int64_t()> lFn);

// Monotonic seconds (TickNow in seconds) used for every queue time-out.
int64_t QueueTickSeconds();
