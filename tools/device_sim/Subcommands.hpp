#pragma once
// device_sim subcommands; main.cpp dispatches on the first argument. Each
// gets the arguments after its name and returns the exit code (2: bad options).

int PostMain(int argc, char** argv);
int ServeMain(int argc, char** argv);
