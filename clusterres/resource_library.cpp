// The resource library's entry table: `Startup`, `Open`, `Close`,
// `Online`, `Offline`, `Terminate` and the two health checks with their
// identity check, and the host record. The single-instance right is a lock
// file held from Open to Close together with the instance record that a
// start writes, so it spans the driver's separate processes.
#include <strings.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <fstream>
#include <mutex>

#include "clusterres/resource_entry.h"
#include "clusterres/resource_host.h"
#include "platform/files/data_home_folder.h"
#include "platform/host/monotonic_clock.h"
#include "platform/process/console_stop_object.h"
#include "platform/process/program_path.h"
#include "platform/process/shared_memory.h"

namespace {

constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorIoPending = 997;
constexpr uint32_t kErrorRevisionMismatch = 1306;
constexpr uint32_t kErrorResourceNotFound = 5007;
constexpr uint32_t kErrorObjectAlreadyExists = 5010;
constexpr uint32_t kErrorInvalidResourceType = 5080;

std::mutex g_mutex;  // the callbacks and the current instance
PSET_RESOURCE_STATUS_ROUTINE g_setStatus = nullptr;
PLOG_EVENT_ROUTINE g_log = nullptr;
ResourceEntry* g_instance = nullptr;
thread_local uint32_t t_lastError = 0;

nv_clusterres_host_t DefaultHost() {
  nv_clusterres_host_t h;
  h.serviceManager = [] {
    std::string folder;
    ProgramFolder(&folder, 4096);
    return MakeServiceManager(folder);
  };
  h.nowMs = [] { return static_cast<int64_t>(MonotonicMs()); };
  h.sleepMs = [](long ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  };
  // One resource of this type a node: its lock and record stay in the
  // machine's own run folder, whatever data home the service has; the
  // service's status mapping is the one of the data home the key file names.
  h.runFolder = RunFolderOf("");
  h.semaphoreName = "/Cluster_NorvandMon_Semaphore";
  h.mappingName = StatusMappingNameOf(FindDataHome(false).home);
  return h;
}

nv_clusterres_host_t& Host() {
  static nv_clusterres_host_t host = DefaultHost();
  return host;
}

// The identity check of every entry point but Startup and Open.
bool Valid(RESID id, const char* name) {
  if (!id) return false;
  auto* e = static_cast<ResourceEntry*>(id);
  if (e->self != e) {
    ResLogU(nullptr, LOG_ERROR, (std::string(name) + " sanity check failed! resid = 0x%1!08x!.\n").c_str(),
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(id)));
    return false;
  }
  return true;
}

// Reads the instance record: the instance name, or empty when none.
std::string RecordedInstance() {
  std::ifstream in(InstanceRecordPath());
  std::string name;
  std::getline(in, name);
  return name;
}


uint32_t FailOpen(ResourceEntry* e, uint32_t error, RESOURCE_HANDLE handle) {
  ResLogU(handle, LOG_ERROR, "Open: failed with error %1!u!.\n", error);
  delete e;  // its lock goes with it
  t_lastError = error;
  return error;
}

RESID Open(const char* resourceName, const nv_resource_parameters_t* parameters, RESOURCE_HANDLE handle) {
  nv_clusterres_host_t& host = Host();
  auto* e = new (std::nothrow) ResourceEntry();
  if (!e) {
    ResLogU(handle, LOG_ERROR, "Open: Unable to allocate resource entry structure. Error: %1!u!.\n",
            kErrorNotEnoughMemory);
    FailOpen(nullptr, kErrorNotEnoughMemory, handle);
    return nullptr;
  }
  // 1. The single-instance right: the lock (another action of this type
  // runs only briefly, so it is waited for), then the instance record.
  const size_t slash = host.runFolder.find_last_of('/');
  if (slash != std::string::npos && slash > 0) mkdir(host.runFolder.substr(0, slash).c_str(), 0755);
  mkdir(host.runFolder.c_str(), 0700);
  int got = e->lock.TryLock(LockFilePath().c_str());
  for (long waited = 0; got == 0 && waited < host.lockWaitMs; waited += 100) {
    host.sleepMs(100);
    got = e->lock.TryLock(LockFilePath().c_str());
  }
  if (got < 0) {
    const uint32_t err = errno ? static_cast<uint32_t>(errno) : kErrorObjectAlreadyExists;
    ResLogText(handle, LOG_ERROR, "Single-instance semaphore wait failed unexpectedly.\n");
    FailOpen(e, err, handle);
    return nullptr;
  }
  const std::string recorded = got == 1 ? RecordedInstance() : std::string();
  if (got == 0 || (!recorded.empty() && recorded != (resourceName ? resourceName : ""))) {
    ResLogText(handle, LOG_ERROR, "A resource of this type is already running.\n");
    FailOpen(e, kErrorObjectAlreadyExists, handle);
    return nullptr;
  }
  bool instanceSet;
  {
    std::lock_guard<std::mutex> g(g_mutex);
    instanceSet = g_instance != nullptr;
  }
  if (instanceSet) {
    ResLogText(handle, LOG_ERROR, "Single instance resource already set!\n");
    FailOpen(e, kErrorObjectAlreadyExists, handle);
    return nullptr;
  }
  // 2. The service manager.
  e->service = host.serviceManager();
  // 3. Manual start, so that only the cluster starts the service (nothing
  // to set where nothing starts it at boot).
  nv_service_error_t why;
  if (e->service->StartType() != -1 && e->service->SetStartType(kServiceDemandStart, &why) != 0) {
    ResLogSU(handle, LOG_ERROR, "Failed to set the service start parameters for the '%1!s!' service. Error: %2!u!.\n",
             kClusterServiceName, why.code);
    FailOpen(e, why.code, handle);
    return nullptr;
  }
  // 5. The parameters.
  if (!parameters) {
    ResLogU(handle, LOG_ERROR, "Open: Unable to open Parameters key. Error: %1!u!.\n", kErrorFileNotFound);
    FailOpen(e, kErrorFileNotFound, handle);
    return nullptr;
  }
  e->parameters = *parameters;
  e->self = e;
  e->resourceHandle = handle;
  e->state = kResourceOffline;
  e->name = resourceName ? resourceName : "";
  {
    std::lock_guard<std::mutex> g(g_mutex);
    g_instance = e;
  }
  t_lastError = 0;
  return e;
}

void Close(RESID id) {
  if (!id) {
    t_lastError = kErrorResourceNotFound;
    return;
  }
  if (!Valid(id, "Close resource")) {
    t_lastError = kErrorResourceNotFound;
    return;
  }
  auto* e = static_cast<ResourceEntry*>(id);
  if (!e->name.empty())
    ResLogS(e->resourceHandle, LOG_INFORMATION, "Close request for resource '%1!s!'.\n", e->name.c_str());
  else
    ResLogU(e->resourceHandle, LOG_INFORMATION, "Close request for resource with resid 0x%1!08x!.\n",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(id)));
  e->worker.Terminate();
  bool current;
  {
    std::lock_guard<std::mutex> g(g_mutex);
    current = g_instance == e;
    if (current) g_instance = nullptr;
  }
  if (current) {
    ResLogS(e->resourceHandle, LOG_INFORMATION, "Close: Setting semaphore '%1!s!'.\n", LockFilePath().c_str());
    e->lock.Unlock();
  }
  e->self = nullptr;
  delete e;
  t_lastError = 0;
}

uint32_t Online(RESID id, void** eventHandle) {
  if (!id || !Valid(id, "Online")) return kErrorResourceNotFound;
  auto* e = static_cast<ResourceEntry*>(id);
  ResLogText(e->resourceHandle, LOG_INFORMATION, "Online request.\n");
  e->state = kResourceOnlinePending;
  if (const uint32_t err = e->worker.Start([e] { OnlineWorker(e); })) {
    e->state = kResourceFailed;
    ResLogU(e->resourceHandle, LOG_ERROR, "Online: Unable to start thread. Error: %1!u!.\n", err);
    return err;
  }
  return kErrorIoPending;
}

uint32_t Offline(RESID id) {
  if (!id || !Valid(id, "Offline resource")) return kErrorResourceNotFound;
  auto* e = static_cast<ResourceEntry*>(id);
  ResLogText(e->resourceHandle, LOG_INFORMATION, "Offline request.\n");
  e->state = kResourceOfflinePending;
  if (const uint32_t err = e->worker.Start([e] { OfflineWorker(e); })) {
    e->state = kResourceFailed;
    ResLogU(e->resourceHandle, LOG_ERROR, "Offline: Unable to start thread. Error: %1!u!.\n", err);
    return err;
  }
  return kErrorIoPending;
}

void Terminate(RESID id) {
  if (!id || !Valid(id, "Terminate resource")) return;
  auto* e = static_cast<ResourceEntry*>(id);
  ResLogText(e->resourceHandle, LOG_INFORMATION, "Terminate request.\n");
  e->worker.Terminate();
  TerminateService(e);
}

int LooksAlive(RESID id) {
  if (!id || !Valid(id, "LooksAlive")) return 0;
  return LooksAliveCheck(static_cast<ResourceEntry*>(id)) ? 1 : 0;
}

int IsAlive(RESID id) {
  if (!id || !Valid(id, "IsAlive")) return 0;
  return IsAliveCheck(static_cast<ResourceEntry*>(id)) ? 1 : 0;
}

const nv_resource_function_table_t kTable = {
    kResourceTableSize,
    kResourceTableVersion,
    {Open, Close, Online, Offline, Terminate, LooksAlive, IsAlive,
     nullptr, nullptr, nullptr, nullptr}};

// Renders nothing itself: the driver's log callback does the insertions.
PLOG_EVENT_ROUTINE Logger() {
  std::lock_guard<std::mutex> g(g_mutex);
  return g_log;
}

}  // namespace

nv_clusterres_host_t& ClusterResHost() { return Host(); }
void ClusterResResetHost() { Host() = DefaultHost(); }

std::string InstanceRecordPath() { return Host().runFolder + "/norvandclres.instance"; }
std::string LockFilePath() { return Host().runFolder + "/norvandclres.lock"; }

void ResLogText(RESOURCE_HANDLE h, int level, const char* format) {
  if (PLOG_EVENT_ROUTINE log = Logger()) log(h, level, format);
}
void ResLogU(RESOURCE_HANDLE h, int level, const char* format, unsigned a) {
  if (PLOG_EVENT_ROUTINE log = Logger()) log(h, level, format, a);
}
void ResLogS(RESOURCE_HANDLE h, int level, const char* format, const char* a) {
  if (PLOG_EVENT_ROUTINE log = Logger()) log(h, level, format, a);
}
void ResLogSU(RESOURCE_HANDLE h, int level, const char* format, const char* a, unsigned b) {
  if (PLOG_EVENT_ROUTINE log = Logger()) log(h, level, format, a, b);
}

uint32_t ResReport(const ResourceEntry* e, nv_resource_status_t* status) {
  PSET_RESOURCE_STATUS_ROUTINE report;
  {
    std::lock_guard<std::mutex> g(g_mutex);
    report = g_setStatus;
  }
  return report ? report(e->resourceHandle, status) : 0;
}

extern "C" uint32_t Startup(const char* resourceType, uint32_t minVersionSupported, uint32_t maxVersionSupported,
                            PSET_RESOURCE_STATUS_ROUTINE setResourceStatus, PLOG_EVENT_ROUTINE logEvent,
                            const nv_resource_function_table_t** functionTable) {
  if (minVersionSupported > kResourceTableVersion || maxVersionSupported < kResourceTableVersion)
    return kErrorRevisionMismatch;
  if (!resourceType || strcasecmp(resourceType, "norvandclres") != 0) return kErrorInvalidResourceType;
  {
    std::lock_guard<std::mutex> g(g_mutex);
    if (!g_log) {
      g_log = logEvent;
      g_setStatus = setResourceStatus;
    }
  }
  if (functionTable) *functionTable = &kTable;
  return 0;
}

extern "C" uint32_t ResourceLastError(void) { return t_lastError; }
