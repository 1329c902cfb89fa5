// The collectors' program run over the captured-run layer.
#include "collectors/net/host/script_runner.h"

#include <errno.h>

#include "collect/collect_stop.h"
#include "platform/process/captured_run.h"

bool ScriptRunner(const std::vector<std::string>& words, const std::vector<std::string>& extraEnv, int timeoutMs,
                  size_t cap, std::string* output, int* exitCode, bool* timedOut, int* startErrno,
                  std::string* errors) {
  output->clear();
  if (errors) errors->clear();
  if (startErrno) *startErrno = EINVAL;
  *exitCode = -1;
  *timedOut = false;
  if (words.empty() || words[0].empty()) return false;
  nv_captured_run_t run;
  run.argv = words;
  run.extraEnv = extraEnv;
  run.timeoutMs = timeoutMs > 0 ? timeoutMs : 10000;
  run.cap = cap;
  run.errorCap = errors ? kScriptErrorCap : 0;
  run.stopRequested = [] { return CollectStopRequested(); };
  nv_captured_result_t result;
  const bool started = RunCapturedProgram(run, &result);
  if (startErrno) *startErrno = result.startErrno;
  if (!started) return false;
  *output = std::move(result.output);
  if (errors) *errors = std::move(result.errors);
  *timedOut = result.killed;
  if (!result.killed) *exitCode = result.termSignal ? -result.termSignal : result.exitCode;
  return true;
}
