// The outermost layer of norvand: the program entry, the command words, and
// the choice between a service run and a console run. Each run hands control
// to ServiceRun exactly once.
#pragma once

// The program entry; returns the process exit status.
int ServiceProcessMain(int argc, char** argv);
// Dispatches the first argument; returns the exit status.
int ServiceCommandLine(int argc, char** argv);
// A service run (started by the service manager, or without a command word)
// or a console run; the exit status.
int RunServiceOrConsole(bool consoleMode);
