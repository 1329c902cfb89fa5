// Crash-report set-up at process start: chooses the reports folder under the
// given base folder (the data home, or the probe data home on a remote
// probe), tidies it under the machine-wide maintenance lock, makes it
// private, composes the one-line notice and installs the fatal-signal
// handler. Reports are stored only; this build never uploads them. The
// process entry chooses the mode and the base folder and removes the handler
// at the end.
#pragma once

#include <cstddef>
#include <string>

constexpr int kCrashModeService = 0;
constexpr int kCrashModeDialog = 1;
constexpr int kCrashModeStoreOnly = 2;

// "service mode", "dialog mode", "store-only mode", else "unknown mode".
const char* CrashReportModeText(int mode);

// 0 when the handler is installed, -1 otherwise (the process goes on).
int InstallCrashReporting(int mode, const std::string& baseFolder);

// Clears the guard flag and restores the default signal actions.
void RemoveCrashReporting();

// Copies the notice; its length, 0 when there is none, -1 when buf is too small.
int GetCrashReportNotice(char* buf, size_t size);

// The reports folder chosen by the set-up ("" before it).
const char* CrashReportsFolder();

// Mode 0700 on the folder, judged on the open folder; 0 or -1.
int RestrictReportsFolder(const std::string& folder);
