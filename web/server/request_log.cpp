// Per-thread request-log buffers and their one writer.
#include "web/server/request_log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/stdout_line.h"
#include "service/process/thread_start.h"

namespace {

// Lines a thread may gather before it writes them itself (the writer is
// behind: the disk is slow).
constexpr size_t kThreadMax = 256 * 1024;
// The most one system write carries: below the size a pipe writes whole, so
// that a line never mixes with another printer's output on a pipe either.
constexpr size_t kWriteMax = 4096;
// The writer's pause after a write, so that lines gather while it rests.
constexpr auto kRest = std::chrono::milliseconds(1);

struct ThreadLines {
  std::mutex mu;
  std::string lines;
};

// Writes whole lines in pieces of at most kWriteMax bytes.
void WriteLines(const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = std::min(text.size(), at + kWriteMax);
    if (end < text.size()) {
      const size_t nl = text.rfind('\n', end - 1);
      end = nl != std::string::npos && nl >= at ? nl + 1 : end;
    }
    WriteStdoutLine(text.data() + at, end - at);
    at = end;
  }
}

class CRequestLog {
 public:
  ~CRequestLog() {
    {
      std::lock_guard<std::mutex> lock(registry_);
      stopping_ = true;
    }
    pending_.store(true);
    pending_.notify_one();
    if (writer_.joinable()) writer_.join();
    WriteAll();
  }

  void Register(const std::shared_ptr<ThreadLines>& lines) {
    std::lock_guard<std::mutex> lock(registry_);
    threads_.push_back(lines);
    if (!started_ && !stopping_) {
      started_ = true;
      // Without the writer every thread writes its own lines at once.
      if (!TryStartThread(&writer_, [this] { WriterLoop(); }, nullptr)) failed_.store(true);
    }
  }

  void Unregister(const std::shared_ptr<ThreadLines>& lines) {
    WriteOne(*lines);
    std::lock_guard<std::mutex> lock(registry_);
    threads_.erase(std::remove(threads_.begin(), threads_.end(), lines), threads_.end());
  }

  void Append(ThreadLines& mine, const char* line, size_t length, bool now) {
    size_t held;
    {
      std::lock_guard<std::mutex> lock(mine.mu);
      mine.lines.append(line, length);
      held = mine.lines.size();
    }
    if (now || held > kThreadMax || failed_.load(std::memory_order_relaxed)) {
      WriteOne(mine);
      return;
    }
    if (!pending_.load(std::memory_order_relaxed) && !pending_.exchange(true)) pending_.notify_one();
  }

  // A thread's lines now, in order with any the writer has taken before.
  void WriteOne(ThreadLines& mine) {
    std::lock_guard<std::mutex> order(write_);
    std::string out;
    {
      std::lock_guard<std::mutex> lock(mine.mu);
      out.swap(mine.lines);
    }
    WriteLines(out);
  }

 private:
  void WriterLoop() {
    for (;;) {
      pending_.wait(false);
      {
        std::lock_guard<std::mutex> lock(registry_);
        if (stopping_) return;
      }
      pending_.store(false);
      WriteAll();
      std::this_thread::sleep_for(kRest);
    }
  }

  // Every thread's lines, taken and written under the write lock so that a
  // thread writing its own cannot overtake lines of it taken here.
  void WriteAll() {
    std::lock_guard<std::mutex> order(write_);
    std::string out;
    {
      std::lock_guard<std::mutex> lock(registry_);
      for (const auto& t : threads_) {
        std::lock_guard<std::mutex> own(t->mu);
        if (out.empty()) out.swap(t->lines);
        else out += t->lines;
        t->lines.clear();
      }
    }
    WriteLines(out);
  }

  std::mutex registry_;  // the thread list and the writer's start and stop
  std::vector<std::shared_ptr<ThreadLines>> threads_;
  std::mutex write_;  // one write at a time keeps each thread's lines in order
  std::atomic<bool> pending_{false};
  std::atomic<bool> failed_{false};
  bool started_ = false;
  bool stopping_ = false;
  std::thread writer_;
};

CRequestLog& Log() {
  static CRequestLog log;
  return log;
}

thread_local std::shared_ptr<ThreadLines> tLines;

}  // namespace

void RequestLogWrite(const char* line, size_t length, bool now) {
  if (!line || length == 0) return;
  if (!tLines) {
    WriteStdoutLine(line, length);
    return;
  }
  Log().Append(*tLines, line, length, now);
}

void RequestLogThreadStart() {
  if (tLines) return;
  tLines = std::make_shared<ThreadLines>();
  Log().Register(tLines);
}

void RequestLogThreadFlush() {
  if (tLines) Log().WriteOne(*tLines);
}

void RequestLogThreadEnd() {
  if (!tLines) return;
  Log().Unregister(tLines);
  tLines.reset();
}
