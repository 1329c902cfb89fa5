// Inside the resource library: one opened resource (`ResourceEntry`), the
// callbacks kept from `Startup`, and the routines the entry points share.
// Not seen by the driver, which knows only the entry table.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "clusterres/resource_api.h"
#include "platform/host/service_manager.h"
#include "platform/process/lock_file.h"

constexpr const char* kClusterServiceName = "NorvaneMonitorService";

// A resource's worker (online or offline), ended by asking and joining.
class CResourceWorker {
 public:
  ~CResourceWorker() { Terminate(); }
  // 0, or the error when no thread could be made.
  template <typename F>
  uint32_t Start(F&& body) {
    Terminate();
    stop_ = false;
    try {
      thread_ = std::thread(std::forward<F>(body));
    } catch (const std::system_error& e) {
      return e.code().value() ? static_cast<uint32_t>(e.code().value()) : 8;
    }
    return 0;
  }
  void Terminate() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool CheckTerminate() const { return stop_.load(); }

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

struct ResourceEntry {
  ResourceEntry* self = nullptr;
  RESOURCE_HANDLE resourceHandle = nullptr;
  nv_resource_parameters_t parameters{};
  std::string name;
  std::unique_ptr<IServiceManager> service;
  uint32_t processId = 0;
  std::atomic<uint32_t> state{kResourceOffline};
  CLockFile lock;  // the single-instance right while this entry is open
  CResourceWorker worker;
};

// The log callback with the texts' insertions; nothing before Startup.
void ResLogText(RESOURCE_HANDLE h, int level, const char* format);
void ResLogU(RESOURCE_HANDLE h, int level, const char* format, unsigned a);
void ResLogS(RESOURCE_HANDLE h, int level, const char* format, const char* a);
void ResLogSU(RESOURCE_HANDLE h, int level, const char* format, const char* a, unsigned b);
// Reports the record through the status callback; its answer (non-zero:
// stop), 0 without a callback.
uint32_t ResReport(const ResourceEntry* e, nv_resource_status_t* status);

// The path of the instance record and whether it names another instance.
std::string InstanceRecordPath();
std::string LockFilePath();

// The workers and the synchronous ends (resource_workers.cpp).
uint32_t OnlineWorker(ResourceEntry* e);
uint32_t OfflineWorker(ResourceEntry* e);
void TerminateService(ResourceEntry* e);
// Stops the service and waits for it to end; 0, or the error.
uint32_t StopResourceService(ResourceEntry* e, bool withTerminateChecks);

// The health checks (health_check.cpp).
bool LooksAliveCheck(ResourceEntry* e);
bool IsAliveCheck(ResourceEntry* e);
bool ProbeLocalPort(uint32_t port);
