#pragma once
// Shared pieces of the Kernel link tests: a temporary cache directory with
// real buffers, and reading back the events queued in the question buffer.
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "host/Buffers_Code.hpp"
#include "kernel_link/KernelMessages_Code.hpp"
#include "platform/sysinfo.hpp"
#include "queues/QuestionsBuffer_Code.hpp"
#include "queues/SignalBuffer_Code.hpp"

struct TLinkBuffers {
  std::filesystem::path Dir;
  TKernelSettings Settings;
  std::unique_ptr<TQuestionBufferEx> Questions;
  std::unique_ptr<TSignalBuffer> Signals;
  TKernelLinkContext Context;

  TLinkBuffers() {
    std::random_device r;
    Dir = std::filesystem::temp_directory_path() /
          ("kestrow_link_" + std::to_string(r()) + std::to_string(r()));
    std::filesystem::create_directories(Dir);
    TEventSource lSource{[] { return std::string("Test Driver"); },
                         [] { return std::string("127.0.0.1"); }};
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
  ~TLinkBuffers() {
    Signals.reset();
    Questions.reset();
    std::error_code e;
    std::filesystem::remove_all(Dir, e);
  }
};

struct TQueuedEvent {
  std::string Type;  // "Error" or "Info"
  std::string Text;
  std::string Details;
};

// Takes every queued system event out of the buffer (acknowledging each).
inline std::vector<TQueuedEvent> TakeEvents(TQuestionsBuffer& lBuffer) {
  std::vector<TQueuedEvent> lOut;
  uint16_t lType = 0, lDest = 0;
  std::string lBody;
  TGUID lGuid, lDestGuid;
  uint8_t lDirection = 0;
  while (lBuffer.GetQuestion(lType, lBody, lGuid, lDest, lDestGuid, lDirection)) {
    pugi::xml_document d;
    d.load_string(lBody.c_str());
    auto e = d.child("Data").child("SystemEvent");
    lOut.push_back({e.child_value("EventType"), e.child_value("Text"), e.child_value("Details")});
    TQuestionAnswer a;
    a.FrameType = lType;
    a.FrameGUID = lGuid;
    a.Direction = 2;
    lBuffer.AddAnswer(a);
  }
  return lOut;
}

inline int CountEvents(const std::vector<TQueuedEvent>& lEvents, const std::string& lText) {
  int n = 0;
  for (const auto& e : lEvents) n += e.Text == lText;
  return n;
}
