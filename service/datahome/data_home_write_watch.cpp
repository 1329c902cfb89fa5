// The data home write watch and the process's record of its fault.
#include "service/datahome/data_home_write_watch.h"

#include <chrono>

#include "platform/files/folder_write_check.h"
#include "platform/host/event_log.h"
#include "service/log/log.h"

namespace {

constexpr unsigned kDataHomeWriteEventId = 1010;

std::mutex& FaultMutex() {
  static auto* m = new std::mutex();
  return *m;
}
std::string& FaultText() {
  static auto* t = new std::string();
  return *t;
}

}  // namespace

std::string DataHomeWriteFault() {
  std::lock_guard<std::mutex> g(FaultMutex());
  return FaultText();
}

CDataHomeWriteWatch::CDataHomeWriteWatch(const std::string& dataHome, long periodMs)
    : home_(dataHome), periodMs_(periodMs) {
  Look();
  try {
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> g(mutex_);
      while (!wake_.wait_for(g, std::chrono::milliseconds(periodMs_), [this] { return stop_; })) {
        g.unlock();
        Look();
        g.lock();
      }
    });
  } catch (...) {
    LogPrintf("[datahome] WARNING: the data home write watch could not be started\n");
  }
}

CDataHomeWriteWatch::~CDataHomeWriteWatch() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void CDataHomeWriteWatch::Look() {
  if (home_.empty()) return;
  const std::string why = FolderWriteFault(home_);
  const std::string sentence =
      why.empty() ? std::string()
                  : "The data home " + home_ + " takes no writes: " + why +
                        ". Readings, events and changes kept there are not stored until its file system is "
                        "repaired and the service started again; what the console shows meanwhile is lost then.";
  std::string before;
  {
    std::lock_guard<std::mutex> g(FaultMutex());
    before = FaultText();
    FaultText() = sentence;
  }
  if (sentence == before) return;
  if (!sentence.empty()) {
    ReportServiceErrorEvent("NorvaneMonitor", kDataHomeWriteEventId, sentence.c_str());
    LogPrintf("[datahome] %s\n", sentence.c_str());
  } else {
    LogPrintf("[datahome] the data home %s takes writes again\n", home_.c_str());
  }
}
