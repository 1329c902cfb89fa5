// The writer that the fatal-signal handler runs: one report folder
// "<reports>/<uuid>" with the descriptor "crashrpt.xml" and the stack in
// "backtrace.txt". Everything that needs memory or the C library is prepared
// beforehand; the writing itself only uses async-signal-safe calls. Reports
// are only stored: nothing here sends them anywhere.
#pragma once

#include <string>

// Fixes the reports folder, the report's name and the descriptor head;
// 0, or -1 when no report name could be made or the path is too long.
int PrepareCrashReportWriter(const std::string& reportsFolder);

// The report folder a crash would write ("" before preparation).
const char* CrashReportFolderPath();

// Async-signal-safe: writes the report for a fatal signal.
void WriteCrashReport(int sig, const void* faultAddress);
