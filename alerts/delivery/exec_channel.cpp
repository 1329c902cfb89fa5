// Program deliveries.
#include "alerts/delivery/exec_channel.h"

#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "platform/process/child_process.h"
#include "platform/host/monotonic_clock.h"
#include "collect/collect_stop.h"
#include "collect/settings/settings_text.h"

extern char** environ;

namespace {

constexpr int kWaitSliceMs = 250;
constexpr uint64_t kWriterGraceMs = 2000;

// What a delivery and its standard-input writer share; the writer may
// outlive the delivery when it cannot be stopped in time.
struct exec_writer_t {
  std::string body;
  int fd = -1;
  std::atomic<bool> cancel{false};
  std::atomic<bool> done{false};
};

std::vector<std::string> ProgramEnvironment(const std::string& subject) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
    if (strncasecmp(*e, "NV_SUBJECT=", 11) != 0) env.push_back(*e);
  std::string value = subject;
  for (char& c : value)
    if (c == '\0') c = ' ';
  env.push_back("NV_SUBJECT=" + value);
  return env;
}

void WriteBody(std::shared_ptr<exec_writer_t> w) {
  WriteAllCancellable(w->fd, w->body, w->cancel);
  close(w->fd);
  w->done.store(true);
}

}  // namespace

int deliver_exec(const std::string& nconfig, const std::string& subject, const std::string& body,
                 std::string* text) {
  const std::string path = SettingGet(nconfig, "path", "");
  int timeout = SettingGetInt(nconfig, "timeout_s", 30);
  if (timeout < 1) timeout = 1;
  if (path.empty()) {
    *text = "exec: no program path configured";
    return -1;
  }
  char line[1200];
  std::vector<std::string> words;
  if (!SplitCommandWords(path, &words)) {
    snprintf(line, sizeof line, "exec: cannot launch %s (error %lu)", path.c_str(), 22ul);
    *text = line;
    return -1;
  }
  CChildProcess child;
  int stdinWrite = -1;
  const int err = child.Start(words, ProgramEnvironment(subject), &stdinWrite);
  if (err != 0) {
    snprintf(line, sizeof line, "exec: cannot launch %s (error %lu)", path.c_str(), static_cast<unsigned long>(err));
    *text = line;
    return -1;
  }
  auto writer = std::make_shared<exec_writer_t>();
  writer->body = body;
  writer->fd = stdinWrite;
  std::thread thread;
  try {
    thread = std::thread(WriteBody, writer);
  } catch (...) {
    close(stdinWrite);
    child.KillGroup();
    *text = "exec: the stdin writer could not be started";
    return -1;
  }
  const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeout) * 1000u;
  std::string killedText;
  while (!child.WaitExit(kWaitSliceMs)) {
    if (CollectStopping()) {
      child.KillGroup();
      killedText = "exec: killed: the service is stopping";
      break;
    }
    if (MonotonicMs() >= deadline) {
      child.KillGroup();
      snprintf(line, sizeof line, "exec: killed after %ds timeout", timeout);
      killedText = line;
      break;
    }
  }
  // The writer may be blocked on a program that never read its input: it is
  // told to give up, and left to finish alone after 2 s.
  const uint64_t graceEnd = MonotonicMs() + kWriterGraceMs;
  while (!writer->done.load() && MonotonicMs() < graceEnd) {
    writer->cancel.store(true);
    usleep(20 * 1000);
  }
  if (writer->done.load())
    thread.join();
  else
    thread.detach();
  if (!killedText.empty()) {
    *text = killedText;
    return -1;
  }
  snprintf(line, sizeof line, "exec: exit %lu", static_cast<unsigned long>(child.ExitCode()));
  *text = line;
  return child.ExitCode() == 0 ? 0 : -1;
}
