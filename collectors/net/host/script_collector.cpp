// "script": one program run for a sensor, read as its first number, its
// name-value lines, its exit code or its running time; a run that exits
// non-zero or is ended by a signal fails with what it said on standard
// error, unless the sensor ignores the exit code.
#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "collect/collect_context.h"
#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/collect_stop.h"
#include "collect/nv_reading.h"
#include "collect/settings/settings_text.h"
#include "collectors/net/host/host_collectors.h"
#include "collectors/net/host/host_output.h"
#include "collectors/net/host/script_runner.h"
#include "platform/process/child_process.h"

namespace {

constexpr char kAddrMark[] = "%addr%";

bool HostNameText(const std::string& text) {
  if (text.empty() || text[0] == '-') return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Every "%addr%" of the word replaced, searching on after each address.
std::string PutAddress(const std::string& word, const std::string& address) {
  std::string out;
  size_t from = 0;
  for (;;) {
    const size_t at = word.find(kAddrMark, from);
    if (at == std::string::npos) break;
    out.append(word, from, at - from);
    out += address;
    from = at + sizeof kAddrMark - 1;
  }
  out.append(word, from, std::string::npos);
  return out;
}

void AddReading(std::vector<nv_reading_t>* out, const std::string& name, double value) {
  nv_reading_t r = ReadingInit();
  r.instance = name;
  r.label = name;
  r.value = value;
  out->push_back(r);
}

int TimedOut(int timeoutMs) {
  // The time-out came from the poll interval when no fixed collecttimeout is
  // set and the collection has a deadline.
  const bool fromInterval = ConfiguredCollectTimeout() == 0 && CollectRemainingMs() >= 0;
  char reason[200];
  snprintf(reason, sizeof reason, "The command did not finish within %d ms and was stopped%s", timeoutMs,
           fromInterval ? " (the time this sensor's poll interval allows)" : "");
  CollectNote note;
  note.code = fromInterval ? CollectNote::kIntervalEnd : CollectNote::kFailed;
  note.reason = reason;
  note.Publish();
  return -1;
}

// Why a run that ended by itself failed: its exit code or signal, and what
// it said on standard error.
std::string ExitFailureText(int exitCode, const std::string& errors) {
  std::string text = exitCode < 0 ? "The command was ended by signal " + std::to_string(-exitCode) + " (" +
                                        strsignal(-exitCode) + ")"
                                  : "The command exited with code " + std::to_string(exitCode);
  const std::string line = FirstShownLine(errors, 160);
  return ClipUtf8Text(line.empty() ? text + " and wrote nothing to standard error." : text + ": " + line);
}

}  // namespace

bool ScriptAddressAllowed(const std::string& address) {
  if (!SafeShellArg(address)) return false;
  unsigned char buffer[16];
  if (inet_pton(AF_INET, address.c_str(), buffer) == 1 || inet_pton(AF_INET6, address.c_str(), buffer) == 1)
    return true;
  return HostNameText(address);
}

int CollectScript(void* context, const CollectJob& job, std::vector<nv_reading_t>* out) {
  if (!out) return -1;
  out->clear();
  if (job.method != "script") return CollectFailed("The job's method is not \"script\".");
  const std::string command = SettingGetTail(job.cfg, "command", "");
  const std::string metric = SettingGet(job.cfg, "metric", "value");
  const std::string lines = SettingGet(job.cfg, "lines", "0");
  if (command.empty()) return CollectFailed("The sensor has no command to run (set command= as its last entry).");
  // The words first, then the address inside them: an address never becomes
  // a word or an option of its own.
  std::vector<std::string> words;
  if (!SplitCommandWords(command, &words))
    return CollectFailed("The command has a quote that is not closed, so nothing was run.");
  if (command.find(kAddrMark) != std::string::npos) {
    if (!ScriptAddressAllowed(job.address))
      return CollectFailed("The device address is not an IP address or host name that may go into a command, so "
                           "nothing was run.");
    for (std::string& w : words) w = PutAddress(w, job.address);
  }
  const int configured = context ? *static_cast<const int*>(context) : kScriptTimeoutMs;
  int timeoutMs = ClampToCollectDeadline(configured);
  if (timeoutMs <= 0) timeoutMs = kScriptTimeoutMs;

  const auto start = std::chrono::steady_clock::now();
  std::string output, errors;
  int exitCode = -1;
  bool killed = false;
  int startErrno = 0;
  if (!ScriptRunner(words, {}, timeoutMs, kScriptOutputCap, &output, &exitCode, &killed, &startErrno, &errors))
    return CollectFailed("The program " + ClipUtf8Text(words[0]) + " could not be started: " + strerror(startErrno) +
                         ".");
  const auto end = std::chrono::steady_clock::now();

  if (killed) {
    if (CollectStopRequested()) {
      CollectNote note;
      note.code = CollectNote::kFailed;
      note.reason = "Not finished: the command was stopped because the service is stopping";
      note.Publish();
      return -3;
    }
    return TimedOut(timeoutMs);
  }
  if (metric == "exit_code") {
    AddReading(out, "", static_cast<double>(exitCode));
    return 0;
  }
  // A command that failed is the sensor's failure, whatever it printed,
  // unless the sensor says its exit code means nothing.
  if (exitCode != 0 && SettingGet(job.cfg, "ignore_exit", "0") != "1")
    return CollectFailed(ExitFailureText(exitCode, errors));
  if (metric == "latency") {
    AddReading(out, "", std::chrono::duration<double, std::milli>(end - start).count());
    return 0;
  }
  if (lines == "1") {
    std::vector<NameValuePair> pairs;
    if (ParseNameValueLines(output, &pairs) == 0)
      return CollectFailed("The command's output holds no 'name value' line (exit code " + std::to_string(exitCode) +
                           ").");
    for (const NameValuePair& p : pairs) AddReading(out, p.name, p.value);
    return 0;
  }
  double value = 0;
  if (!FirstNumberInText(output, &value))
    return CollectFailed("The command's output holds no number (exit code " + std::to_string(exitCode) + ").");
  AddReading(out, "", value);
  return 0;
}
