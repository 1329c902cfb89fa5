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

// The folder this instance of norvand keeps its crash reports under, whose
// path also keys its run folder: the probe data home when norvand.cnf sets
// mode to probe, else the data home ("Monitor" while it is unresolved).
// create makes it exist.
std::string InstanceBaseFolder(bool create);
// The run folder of this instance (RunFolderOf its base folder): its
// console stop object, serving mark and crash registrations.
std::string InstanceRunFolder();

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
// The run folder the set-up keeps the crash registration in (the run
// folder of its base folder; "" before it).
const std::string& CrashRunFolder();

// Mode 0700 on the folder, judged on the open folder; 0 or -1.
int RestrictReportsFolder(const std::string& folder);
