// What the service manager says about how the service's main process ended
// (the SERVICE_RESULT, EXIT_CODE and EXIT_STATUS that systemd gives the
// unit's ExecStopPost= command), and the crash signals by name and number.
// Not a reader of the environment: the caller passes the three texts.
#pragma once

#include <string>

// SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS: the signals
// that end a process on a crash.
bool IsCrashSignal(int sig);
// "SIGSEGV" for 11 and so on; "signal N" for another number.
std::string CrashSignalName(int sig);
// The number of a crash signal given as "SEGV", "SIGSEGV" or "11"; 0 for
// anything else.
int CrashSignalFromText(const std::string& text);

// How the main process ended.
struct nv_service_exit_t {
  bool crash = false;  // ended by a crash signal
  int signal = 0;
  std::string summary;  // "SERVICE_RESULT=..., EXIT_CODE=..., EXIT_STATUS=...", printable
};

// A crash is a result "core-dump" or "signal" with the exit code "dumped" or
// "killed" and a crash signal as status; a stop, an exit status or a time-out
// is not.
nv_service_exit_t JudgeServiceExit(const std::string& serviceResult, const std::string& exitCode,
                                   const std::string& exitStatus);

// A text from outside made fit for one log line: control bytes become "?",
// cut at maxBytes.
std::string PrintableText(const std::string& text, size_t maxBytes);
