#pragma once
// Shared pieces of the Kernel link tests: a temporary cache directory with
// real buffers; the events they queue are read back with DrainEvents.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "host/Buffers_Code.hpp"
#include "kernel_link/KernelMessages_Code.hpp"
#include "platform/sysinfo.hpp"
#include "queues/QuestionsBuffer_Code.hpp"
#include "queues/SignalBuffer_Code.hpp"
#include "support/QueueEvents.hpp"
#include "support/TempDir.hpp"

struct TLinkBuffers {
  TTempDir Temp{"kestrow_link"};
  const std::filesystem::path Dir = Temp.Path();
  TKernelSettings Settings;
  std::unique_ptr<TQuestionBufferEx> Questions;
  std::unique_ptr<TSignalBuffer> Signals;
  TKernelLinkContext Context;

  TLinkBuffers() {
    TEventSource lSource{[] { return std::string("Test Driver"); }, [] { return std::string("127.0.0.1"); }};
    Questions = std::make_unique<TQuestionBufferEx>(Dir.string() + "/", lSource);
    Signals = std::make_unique<TSignalBuffer>(Dir.string() + "/", Questions.get(),
                                              std::vector<TSignalPortLimits>{});
    Context.KernelSettings = &Settings;
    Context.Questions = Questions.get();
    Context.Signals = Signals.get();
    Context.DriverName = "Test Driver";
    Context.Password = "secret";
    Context.LocalIP = "127.0.0.1";
    Context.ExecutablePath = platform::ExecutablePath();
  }
  // The buffers go before their directory.
  ~TLinkBuffers() {
    Signals.reset();
    Questions.reset();
  }
};
