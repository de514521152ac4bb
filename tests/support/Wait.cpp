/*
 * Polls a condition against a steady-clock deadline, asking it first, so even a zero limit can
 * succeed.
 */
#include "support/Wait.hpp"

#include <thread>

bool WaitUntil(const std::function<bool()>& lCondition, std::chrono::milliseconds lLimit,
               std::chrono::milliseconds lPoll) {
  const auto lEnd = std::chrono::steady_clock::now() + lLimit;
  while (!lCondition()) {
    if (std::chrono::steady_clock::now() >= lEnd) return false;
    std::this_thread::sleep_for(lPoll);
  }
  return true;
}
