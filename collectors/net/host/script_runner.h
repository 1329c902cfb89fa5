// Running one program on the monitoring host for a collector: its words run
// without a shell under the service's account and environment (plus the
// extra variables given), its standard output and error read together up
// to a cap, the run bounded by a time-out and by the collection stop check,
// and the program's group ended when the run ends. Not the readers of the
// output (host_output.h).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// True when the program started (whether or not it was later killed),
// false when nothing ran. timeoutMs 0 or less means 10,000. *exitCode is the
// program's exit code, minus the signal number when a signal ended it, -1
// when the run was killed; *timedOut is set when the run was killed, at its
// time-out or by a stop.
// *startErrno (when given) says why nothing ran. With errors, standard error
// comes on a pipe of its own: its bytes still join the output as they
// arrive, and its first kScriptErrorCap bytes are kept in *errors too.
bool ScriptRunner(const std::vector<std::string>& words, const std::vector<std::string>& extraEnv, int timeoutMs,
                  size_t cap, std::string* output, int* exitCode, bool* timedOut, int* startErrno = nullptr,
                  std::string* errors = nullptr);

constexpr size_t kScriptErrorCap = 4096;
