/*
 * Defines the process-wide configuration, Kernel settings and logger; both pointers start null.
 */
#include "host/GlobalVar_Code.hpp"

TDriverConfig gDriverConfig;
std::unique_ptr<TKernelSettings> gKernelSettings;
std::unique_ptr<TLogging> gLogging;
