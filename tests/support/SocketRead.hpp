#pragma once
// Reading a test's client socket to its end.
#include <chrono>
#include <string>

#include "platform/net.hpp"

// Everything the peer sends until it closes or resets (or lLimit passes).
std::string ReadUntilClosed(platform::Socket& pSocket, std::chrono::milliseconds lLimit);
