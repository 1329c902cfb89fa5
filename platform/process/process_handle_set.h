// The owner of one captured run's resources: the child program (and its
// group), the read ends of its output pipes and its pidfd. Released in one
// order on every path, exceptions included: the group is ended (the job's
// kill-on-close), the program reaped, then the pipe and the pidfd closed.
// Not the run's loop (captured_run.h).
#pragma once

#include "platform/process/child_process.h"

struct ProcessHandleSet {
  static constexpr int kGraceMs = 2000;

  CChildProcess child;
  int outputRead = -1;
  int errorRead = -1;  // standard error's own pipe, when it has one
  int pidfd = -1;

  ProcessHandleSet() = default;
  ProcessHandleSet(const ProcessHandleSet&) = delete;
  ProcessHandleSet& operator=(const ProcessHandleSet&) = delete;
  ~ProcessHandleSet() { Release(); }

  // Ends the group, reaps the program and closes the descriptors; a second
  // call does nothing.
  void Release();
};
