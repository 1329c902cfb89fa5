// The crash hand-over: for a process of the product that died of a crash its
// own fatal-signal handler could not report (a fault inside the handler, or
// a stack overflow on a thread without an alternate signal stack), writes
// the report the handler would have written, from the crash registration
// the process left while it was healthy and from systemd-coredump's journal
// entry about it. Starts no program, and writes only a new report folder
// below the data home's crashreports folder that the record names.
#pragma once

#include <string>

// One hand-over.
struct nv_hand_over_job_t {
  std::string program;     // "norvand" or "norvangui": the name in the line
  std::string recordPath;  // the crash registration to read
  int signal = 0;          // what the process died of; 0: the journal entry says
  int waitMs = 10000;      // for systemd-coredump's entry
  bool requireEntry = false;  // without the entry nothing is written
};

// What came of it.
struct nv_hand_over_result_t {
  bool claimed = false;      // a report was written
  std::string reportId;      // its folder name
  std::string reportFolder;  // its full path
  std::string line;          // the one line for the journal
};

// The hand-over steps after the exit was judged a crash: the record (whole,
// magic, layout, kit, root-owned, writable by nobody else, its process gone),
// the in-process report (a complete crashrpt.xml: nothing to do), the
// journal entry (waited for at most waitMs), the report folder
// "<reports>/<uuid>" (0700) with crashrpt.xml and backtrace.txt.
nv_hand_over_result_t HandOverEndedProcess(const nv_hand_over_job_t& job);

// "qvappwer --service-exit": the hand-over of the service's main process,
// with the exit facts systemd gives ExecStopPost= and the record in the run
// folder of the service's data home (InstanceRunFolder); the line is written for every outcome. Removes the record of a
// process that is gone.
nv_hand_over_result_t HandOverServiceExit(const std::string& program, const std::string& serviceResult,
                                          const std::string& exitCode, const std::string& exitStatus);

// At the start of a program that runs under no service manager (the control
// panel, after its crash set-up): a record that its previous run left behind
// becomes a report only when the journal holds systemd-coredump's entry for
// that process (without it a crash cannot be told from a kill); the record
// is removed either way. An empty line when there was none.
nv_hand_over_result_t HandOverLeftBehindRecord(const std::string& program);
