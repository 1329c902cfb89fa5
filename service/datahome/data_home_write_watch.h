// Whether the data home still takes writes while the service runs: a
// thread looks every 10 s (within one monitor interval of the cluster
// agent) and, when the data home stops taking writes (its file system
// turned read-only after an I/O error, a disk gone), says so where a person
// looks even though the process log on that data home cannot be written:
// the system log, the console's home page and /api/status. Not the cluster
// agent's own check, nor a guard of free space.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// The sentence of the data home's write fault now; "" while it takes
// writes (and before any watch looked).
std::string DataHomeWriteFault();

// Runs the looks for its lifetime.
class CDataHomeWriteWatch {
 public:
  // Looks once at once, then every periodMs.
  explicit CDataHomeWriteWatch(const std::string& dataHome, long periodMs = 10000);
  ~CDataHomeWriteWatch();
  CDataHomeWriteWatch(const CDataHomeWriteWatch&) = delete;
  CDataHomeWriteWatch& operator=(const CDataHomeWriteWatch&) = delete;

 private:
  void Look();

  std::string home_;
  long periodMs_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};
