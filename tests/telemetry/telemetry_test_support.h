// Helpers of the telemetry tests: a temporary folder, the sqlite3 program as
// a second client of a file or of every file of an event store, a log file
// read back while lines arrive, and a sink that keeps the events it is given.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/log/log.h"
#include "telemetry/event_store_files.h"
#include "telemetry/telemetry_event.h"
#include "telemetry/telemetry_receiver.h"
#include "tests/telemetry/event_loss_count.h"
#include "tests/telemetry/event_store_view.h"

namespace teltest {

// Keeps every event it is given, for any thread.
class EventSink : public ITelemetrySink {
 public:
  int Consume(const TelemetryEvent& e) override {
    std::lock_guard<std::mutex> l(lock_);
    events_.push_back(e);
    return 0;
  }
  std::vector<TelemetryEvent> Events() {
    std::lock_guard<std::mutex> l(lock_);
    return events_;
  }

 private:
  std::mutex lock_;
  std::vector<TelemetryEvent> events_;
};

struct TempFolder {
  explicit TempFolder(const std::string& tag) {
    std::string tmpl = (std::filesystem::temp_directory_path() / ("nv-tel-" + tag + "-XXXXXX")).string();
    const char* made = mkdtemp(tmpl.data());
    path = made ? made : "";
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string File(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

// Runs SQL through the sqlite3 program on the file; its standard output.
inline std::string Sqlite3(const std::string& file, const std::string& sql) {
  const std::string sqlFile = file + ".sql-in";
  {
    std::ofstream out(sqlFile);
    out << sql << "\n";
  }
  const std::string cmd = std::string(NV_SQLITE3_PROGRAM) + " -batch '" + file + "' < '" + sqlFile + "' 2>&1";
  std::string text;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    pclose(p);
  }
  std::filesystem::remove(sqlFile);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Runs SQL through the sqlite3 program over every file of the event store
// whose first file this is: the others attached and nv_event a view of the
// rows of all, so the SQL reads them as one table.
inline std::string StoreSql(const std::string& firstFile, const std::string& sql) {
  return Sqlite3(firstFile, EventStoreViewScript(firstFile) + "\n" + sql);
}

// Runs SQL through the sqlite3 program on each file of the event store; the
// outputs, one line each, joined by line feeds.
inline std::string EachStoreFile(const std::string& firstFile, const std::string& sql) {
  std::string out;
  for (const std::string& file : EventStoreFiles(firstFile)) {
    if (!out.empty()) out += "\n";
    out += Sqlite3(file, sql);
  }
  return out;
}

// Runs a shell command; its standard output.
inline std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The process log in a file for the life of the object.
struct LogCapture {
  explicit LogCapture(const std::string& file) : path(file) { EXPECT_EQ(0, LogOpen(path.c_str(), 0, 0)); }
  ~LogCapture() { LogClose(); }
  std::string Text() const { return ReadFile(path); }
  // Waits (up to two minutes) for the text to appear in the log.
  bool WaitFor(const std::string& part) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < until) {
      if (Text().find(part) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::string path;
};

}  // namespace teltest
