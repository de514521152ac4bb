#pragma once
// The signal the queue benchmarks queue: what a camera's motion event makes.
#include "host/Signal_Code.hpp"

inline TSignal BenchSignal(int lIndex) {
  TSignal s;
  s.TimeIn = 1780315200 + lIndex;
  s.TimeSource = s.TimeIn;
  s.HardwareNumber = "BENCH-HN-0001";
  s.DriverName = "Kestrow Driver";
  s.DriverPort = 1;
  s.SignalType = stExternal;
  s.CanalType = "N";
  s.Code = "MOTION";
  s.Extension1 = "Channel 1";
  s.Value = lIndex;
  s.DriverPortName = "Port 1";
  return s;
}
