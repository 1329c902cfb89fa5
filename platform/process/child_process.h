// Child programs without a shell: a command line split into words (quotes
// honoured), started with posix_spawn in a process group of its own with
// standard input on a pipe, or with its output captured on one pipe, waited
// for with a bound, and ended by SIGKILL to its group. The stand-in for
// processes with pipes and job objects. Not a shell: no expansion, no
// redirection, no variables. The captured run's loop is captured_run.h.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

// Splits at blanks and tabs; "double" and 'single' quotes group words (a
// quote may open inside a word), a backslash escapes the next character
// outside single quotes. false for an unterminated quote or no word.
bool SplitCommandWords(const std::string& line, std::vector<std::string>* words);

// One started program; killed (its group) and reaped when the owner goes.
class CChildProcess {
 public:
  CChildProcess() = default;
  ~CChildProcess();
  CChildProcess(const CChildProcess&) = delete;
  CChildProcess& operator=(const CChildProcess&) = delete;

  // Starts argv[0] (searched on PATH when it holds no '/') with exactly the
  // environment given and standard input on a new pipe; standard output and
  // error are this process's. *stdinWrite gets the pipe's write end
  // (non-blocking, close-on-exec), owned by the caller. 0, or the errno.
  int Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, int* stdinWrite);
  // Starts argv[0] (searched on PATH when it holds no '/') with this
  // process's environment plus extraEnv ("NAME=value", replacing a variable
  // of the same name), standard input /dev/null, standard output and error
  // on one new pipe of 64 KiB and every other descriptor closed. The group
  // exists before the program runs. *outputRead gets the pipe's read end
  // (non-blocking, close-on-exec) and *pidfd a descriptor that turns
  // readable when the program ends (-1 where the kernel has none), both
  // owned by the caller. With errorRead, standard error goes to a pipe of
  // its own instead, whose read end (non-blocking, close-on-exec) it gets.
  // 0, or the errno.
  int StartCaptured(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                    int* outputRead, int* pidfd, int* errorRead = nullptr);
  // True once the program has ended; it is not reaped, so its group stays.
  bool HasEnded();
  // Ends whatever is left in the program's group (SIGKILL), then reaps the
  // program, waiting at most graceMs when it had not ended. Used when a run
  // ends, so that a background child of the program goes with it.
  void EndGroup(int graceMs);
  // Waits up to ms for the program to end: true when it has ended.
  bool WaitExit(int ms);
  // SIGKILL to the program's group, then reaps it.
  void KillGroup();
  // The exit code once ended: the program's own, 128 + the signal that
  // ended it, or 9 after KillGroup.
  int ExitCode() const { return exitCode_; }
  // The signal that ended the program; 0 when it exited or was killed here.
  int TermSignal() const { return termSignal_; }
  bool Ended() const { return ended_; }
  pid_t Pid() const { return pid_; }

 private:
  bool Reap(bool block);

  pid_t pid_ = -1;
  bool ended_ = false;
  bool killed_ = false;
  int exitCode_ = -1;
  int termSignal_ = 0;
};

// Writes all of data to a non-blocking descriptor, waiting for room in
// slices of 20 ms, until done, the reader went away or cancel is set. SIGPIPE
// is blocked on the calling thread (the writer's own). True when all was
// written.
bool WriteAllCancellable(int fd, const std::string& data, const std::atomic<bool>& cancel);
