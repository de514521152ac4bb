#pragma once
// Process-wide objects of the driver. The service's start sequence creates
// them and its stop sequence frees them; threads started in between only use
// them. The configuration is written at creation and start only.
#include <memory>

#include "common/Logging.hpp"
#include "host/Buffers_Code.hpp"
#include "host/Config_Code.hpp"

extern TDriverConfig gDriverConfig;
extern std::unique_ptr<TKernelSettings> gKernelSettings;
// The driver's logger; exists only while LogSave is on (DriverLog uses it
// through SetDriverLogger).
extern std::unique_ptr<TLogging> gLogging;
