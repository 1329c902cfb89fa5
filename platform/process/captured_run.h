// One program run with its output captured: started without a shell by
// CChildProcess::StartCaptured, its pipe read until the program ends, the
// wait bounded by a time-out and a stop check asked at least every 20 ms,
// and the program's group killed at the time-out, at a stop and when the
// run ends. The stand-in for a process run with a pipe and a kill-on-close
// job. Not the readers of the output (the callers own those).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct nv_captured_run_t {
  std::vector<std::string> argv;
  // "NAME=value" entries added to this process's environment.
  std::vector<std::string> extraEnv;
  // 0 or less means 10,000.
  int64_t timeoutMs = 10000;
  // Output bytes kept; the rest is read and dropped, so the program never
  // blocks on a full pipe.
  size_t cap = 65536;
  // Above 0: standard error comes on a pipe of its own, its bytes joining
  // the output as they arrive and its first errorCap bytes kept apart too.
  size_t errorCap = 0;
  // Asked between waits; true ends the run as killed.
  std::function<bool()> stopRequested;
};

struct nv_captured_result_t {
  bool started = false;
  int startErrno = 0;
  std::string output;
  // Standard error's first bytes, when the run asked for them apart.
  std::string errors;
  // Killed at the time-out or at a stop; no exit code then.
  bool killed = false;
  // The program's exit code, -1 when killed or ended by a signal.
  int exitCode = -1;
  // The signal that ended the program, 0 when it exited or was killed here.
  int termSignal = 0;
};

// Runs the program; false when it could not be started (result->startErrno).
bool RunCapturedProgram(const nv_captured_run_t& run, nv_captured_result_t* result);
