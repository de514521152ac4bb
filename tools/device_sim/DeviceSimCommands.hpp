#pragma once
// Subcommands of device_sim; each returns the process exit code.
int ServeMain(int argc, char** argv);  // argv[0] is "serve"
