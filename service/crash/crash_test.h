// The "crashtest" command: shows where reports go and crashes on purpose so
// that the crash handler writes a report and the process dies of the signal.
#pragma once

#include <string>

// dataFolder: the data home (or the probe data home). Installs store-only
// crash reporting when none is active. Returns 1 only should the deliberate
// fault not end the process.
int CrashTestCommand(const std::string& dataFolder);
