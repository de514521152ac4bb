#pragma once
// A group multimedia processor that holds each group until the test opens a
// gate, so that the processor thread is known to be busy.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

#include "GroupMultimedia/GroupMultimediaProcessorType_Code.hpp"
#include "GroupMultimedia/GroupMultimediaProcessor_Thr.hpp"

// Counts who entered; holds them until Open.
class TGate {
 public:
  void Enter() {
    std::unique_lock<std::mutex> lock(fLock);
    ++fEntered;
    fChanged.notify_all();
    fChanged.wait(lock, [this] { return fOpen; });
  }
  void Open() {
    std::lock_guard<std::mutex> guard(fLock);
    fOpen = true;
    fChanged.notify_all();
  }
  int Entered() {
    std::lock_guard<std::mutex> guard(fLock);
    return fEntered;
  }

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  bool fOpen = false;
  int fEntered = 0;
};

// Opens the gate when a test leaves early, so that the processor can stop.
struct TOpenOnExit {
  TGate& Gate;
  ~TOpenOnExit() { Gate.Open(); }
};

class TGatedProcessor : public IGroupMultimediaProcessor {
 public:
  TGatedProcessor(TGate& lGate, std::function<bool(TGroupMultimedia&)> lThen)
      : fGate(lGate), fThen(std::move(lThen)) {}
  bool Process(TGroupMultimedia& lGroup) override {
    fGate.Enter();
    return fThen ? fThen(lGroup) : true;
  }

 private:
  TGate& fGate;
  std::function<bool(TGroupMultimedia&)> fThen;
};

class TGatedBuilder : public TGroupMultimediaProcessorBuilder {
 public:
  TGatedBuilder(const TGroupMultimediaContext& lContext, TGate& lGate,
                std::function<bool(TGroupMultimedia&)> lThen)
      : TGroupMultimediaProcessorBuilder(lContext), fGate(lGate), fThen(std::move(lThen)) {}
  std::unique_ptr<IGroupMultimediaProcessor> Build(TGroupMultimedia&) override {
    return std::make_unique<TGatedProcessor>(fGate, fThen);
  }

 private:
  TGate& fGate;
  std::function<bool(TGroupMultimedia&)> fThen;
};

inline TGroupMultimediaProcessor::TBuilderFactory GatedFactory(
    TGate& lGate, std::function<bool(TGroupMultimedia&)> lThen = {}) {
  return [&lGate, lThen](const TGroupMultimediaContext& lContext, std::stop_token) {
    return std::make_unique<TGatedBuilder>(lContext, lGate, lThen);
  };
}
