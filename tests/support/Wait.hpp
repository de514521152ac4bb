#pragma once
// Waiting for what another thread or process of a test brings about. Never
// for a time-out of the code under test: those run on the fake clock.
#include <chrono>
#include <functional>

// Polls lCondition every lPoll until it holds; false once lLimit has passed
// without it.
bool WaitUntil(const std::function<bool()>& lCondition,
               std::chrono::milliseconds lLimit = std::chrono::seconds(15),
               std::chrono::milliseconds lPoll = std::chrono::milliseconds(5));
