#pragma once
// The platform clock in the test's hands, installed for the fake's lifetime
// (the system clock comes back when it goes). Monotonic and UTC time move
// only when the test moves them. The zone rules are the system's (CTest runs
// with TZ=Europe/Warsaw) unless a fixed offset is given. Setting the system
// clock is recorded and moves the fake's UTC time; the machine's clock is
// never touched. Thread-safe: the code under test reads it from its threads.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/clock.hpp"

class TFakeClock : public platform::IClock {
 public:
  static constexpr int64_t kStartMonotonicMs = 1'000'000;
  static constexpr int64_t kStartUtcMs = 1'780'000'000'000;  // June 2026

  explicit TFakeClock(int64_t lMonotonicMs = kStartMonotonicMs, int64_t lUtcMs = kStartUtcMs);
  ~TFakeClock() override;
  TFakeClock(const TFakeClock&) = delete;
  TFakeClock& operator=(const TFakeClock&) = delete;

  // Both clocks move on together.
  void Advance(int64_t lMs);
  void AdvanceSeconds(int64_t lSeconds) { Advance(lSeconds * 1000); }
  // Only the monotonic count moves (the wall clock stands or was set).
  void AdvanceMonotonic(int64_t lMs);
  void SetMonotonicMs(int64_t lMs);
  void SetUtcMs(int64_t lMs);
  // Local time = UTC + lMinutes; nullopt: the system's zone rules.
  void SetFixedOffsetMinutes(std::optional<int> lMinutes);
  // Setting the system clock fails while refused (it is still recorded).
  void RefuseClockSetting(bool lRefuse);
  // Every value given to SetSystemClock, in order.
  std::vector<int64_t> ClockSettings() const;

  int64_t MonotonicMs() override;
  int64_t UtcNowMs() override;
  int64_t UtcOffsetSeconds(int64_t lUtcSeconds) override;
  bool SetSystemClock(int64_t lUtcMs) override;

 private:
  std::atomic<int64_t> fMonotonicMs;
  std::atomic<int64_t> fUtcMs;
  std::atomic<bool> fFixedOffset{false};
  std::atomic<int> fOffsetMinutes{0};
  std::atomic<bool> fRefuse{false};
  mutable std::mutex fLock;  // guards fSettings
  std::vector<int64_t> fSettings;
};
