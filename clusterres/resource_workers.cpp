// The online and offline workers and the synchronous Terminate. The
// service is found by name through the service manager in every call, not
// through a handle of an earlier call: each action of the driver is a
// process of its own.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "clusterres/resource_entry.h"
#include "clusterres/resource_host.h"
#include "platform/process/named_semaphore.h"
#include "platform/process/shared_memory.h"

namespace {

constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorServiceNeverStarted = 1077;
constexpr uint32_t kErrorServiceRequestTimeout = 1053;

bool MappingPublished() {
  CSharedMemory m;
  std::string why;
  if (m.OpenReadOnly(ClusterResHost().mappingName.c_str(), 12, &why) != 0) return false;
  uint32_t size;
  memcpy(&size, m.Data(), sizeof size);
  return size >= 8;
}

// Ends the online worker with a result: the entry's state and the final
// report.
uint32_t EndOnline(ResourceEntry* e, nv_resource_status_t* status, uint32_t state, uint32_t error) {
  if (error != 0) {
    ResLogU(e->resourceHandle, LOG_ERROR, "OnlineThread: Error %1!u! bringing resource online.\n", error);
    state = kResourceFailed;
  }
  status->ResourceState = state;
  e->state = state;
  ResReport(e, status);
  return error;
}

// Once the service stopped: the node no longer runs it for the cluster.
void ForgetRun(ResourceEntry* e) {
  e->processId = 0;
  NamedSemaphoreUnlink(ClusterResHost().semaphoreName.c_str());
  std::remove(InstanceRecordPath().c_str());
}

}  // namespace

uint32_t StopResourceService(ResourceEntry* e, bool withTerminateChecks) {
  nv_clusterres_host_t& host = ClusterResHost();
  nv_service_error_t why;
  nv_service_state_t st;
  if (e->service->Query(&st, &why) != 0) return why.code;
  if (st.state == kServiceStopped) return 0;
  if (e->service->Stop(&why) != 0 && why.code != kServiceErrorNotActive) return why.code;
  // The service's own stop takes at most 40 s before it ends itself.
  for (int i = 0; i < 240; ++i) {
    if (withTerminateChecks && e->worker.CheckTerminate()) return 0;
    if (e->service->Query(&st, &why) != 0) return why.code;
    if (st.state == kServiceStopped) return 0;
    host.sleepMs(500);
  }
  return kErrorServiceRequestTimeout;
}

uint32_t OnlineWorker(ResourceEntry* e) {
  if (!e) return kErrorInvalidParameter;
  nv_clusterres_host_t& host = ClusterResHost();
  nv_resource_status_t status{kResourceFailed, 1, 0, nullptr};
  const char* name = kClusterServiceName;
  if (e->worker.CheckTerminate()) return EndOnline(e, &status, kResourceFailed, 0);
  if (uint32_t err = StopResourceService(e, true))
    ResLogSU(e->resourceHandle, LOG_ERROR, "OnlineThread: Failed to stop the '%1!s!' service. Error: %2!u!.\n", name,
             err);
  if (e->worker.CheckTerminate()) return EndOnline(e, &status, kResourceFailed, 0);
  nv_service_error_t why;
  if (e->service->StartType() != -1 && e->service->SetStartType(kServiceDemandStart, &why) != 0)
    ResLogU(e->resourceHandle, LOG_ERROR, "OnlineThread: Failed to set service start parameters. Error: %1!u!.\n",
            why.code);
  // The marker the service looks for at its start.
  if (NamedSemaphoreCreate(host.semaphoreName.c_str()) != 0)
    ResLogSU(e->resourceHandle, LOG_ERROR, "OnlineThread: Failed to create the semaphore '%1!s!'. Error: %2!u!.\n",
             host.semaphoreName.c_str(), static_cast<unsigned>(errno));
  if (e->service->Start(&why) != 0 && why.code != kServiceErrorAlreadyRunning) {
    ResLogSU(e->resourceHandle, LOG_ERROR, "OnlineThread: Failed to start the '%1!s!' service. Error: %2!u!.\n", name,
             why.code);
    return EndOnline(e, &status, kResourceFailed, kErrorServiceNeverStarted);
  }
  status.ResourceState = kResourceOnlinePending;
  e->state = kResourceOnlinePending;
  nv_service_state_t st;
  for (;;) {
    if (e->worker.CheckTerminate()) break;
    if (e->service->Query(&st, &why) != 0) {
      ResLogSU(e->resourceHandle, LOG_ERROR,
               "OnlineThread: Failed to query service status for the '%1!s!' service. Error: %2!u!.\n", name,
               why.code);
      return EndOnline(e, &status, kResourceFailed, why.code);
    }
    if (st.state != kServiceStartPending) break;
    ++status.CheckPoint;
    if (ResReport(e, &status) != 0) return EndOnline(e, &status, kResourceOnlinePending, 0);
    host.sleepMs(500);
  }
  if (e->worker.CheckTerminate()) return EndOnline(e, &status, kResourceFailed, 0);
  if (st.state != kServiceRunning) {
    // A start that ended: why, from the run's exit pair or its signal.
    if (st.state == kServiceStopped && !st.exitSignal.empty())
      ResLogS(e->resourceHandle, LOG_ERROR, "OnlineThread: the service was ended by %1!s! during its start (see "
              "norvand.log).\n", st.exitSignal.c_str());
    else if (st.state == kServiceStopped)
      ResLogSU(e->resourceHandle, LOG_ERROR, "OnlineThread: the '%1!s!' service stopped during its start with exit "
               "code %2!u! (see norvand.log).\n", name, st.win32ExitCode);
    ResLogSU(e->resourceHandle, LOG_ERROR, "OnlineThread: Failed to start the '%1!s!' service. Error: %2!u!.\n", name,
             kErrorServiceNeverStarted);
    return EndOnline(e, &status, kResourceFailed, kErrorServiceNeverStarted);
  }
  // The status mapping tells that the console came up; after 15 s the
  // resource counts as online without it.
  const int64_t begin = host.nowMs();
  while (!MappingPublished() && host.nowMs() - begin < 15000) {
    ++status.CheckPoint;
    if (ResReport(e, &status) != 0) return EndOnline(e, &status, kResourceOnlinePending, 0);
    host.sleepMs(500);
    if (e->worker.CheckTerminate()) return EndOnline(e, &status, kResourceFailed, 0);
  }
  e->processId = st.pid;
  std::ofstream(InstanceRecordPath(), std::ios::trunc) << e->name << "\n";
  ResLogS(e->resourceHandle, LOG_INFORMATION, "The '%1!s!' service is now online.\n", name);
  return EndOnline(e, &status, kResourceOnline, 0);
}

uint32_t OfflineWorker(ResourceEntry* e) {
  if (!e) return kErrorInvalidParameter;
  nv_resource_status_t status{kResourceFailed, 1, 0, nullptr};
  const char* name = kClusterServiceName;
  uint32_t last = 0;
  bool sent = false;
  for (;;) {
    if (e->worker.CheckTerminate()) {
      status.ResourceState = kResourceFailed;
      e->state = kResourceFailed;
      ResReport(e, &status);
      return last;
    }
    nv_service_error_t why;
    nv_service_state_t st;
    bool ok = sent ? e->service->Query(&st, &why) == 0 : e->service->Stop(&why) == 0;
    if (ok && !sent) {
      sent = true;
      ok = e->service->Query(&st, &why) == 0;
    }
    last = ok ? 0 : why.code;
    if (ok && st.state == kServiceStopped) {
      ResLogS(e->resourceHandle, LOG_INFORMATION, "OfflineThread: The '%1!s!' service stopped.\n", name);
      break;
    }
    if (!ok && (why.code == kServiceErrorNotActive || why.code == kServiceErrorDoesNotExist)) {
      ResLogSU(e->resourceHandle, LOG_INFORMATION,
               "OfflineThread: The '%1!s!' service died or is not active any more; status = %2!u!.\n", name, why.code);
      last = 0;
      break;
    }
    ResLogText(e->resourceHandle, LOG_INFORMATION, "OfflineThread: retrying...\n");
    ClusterResHost().sleepMs(300);
  }
  ForgetRun(e);
  ResLogText(e->resourceHandle, LOG_INFORMATION, "OfflineThread: Service is now offline.\n");
  status.ResourceState = kResourceOffline;
  e->state = kResourceOffline;
  ResReport(e, &status);
  return last;
}

void TerminateService(ResourceEntry* e) {
  const char* name = kClusterServiceName;
  bool sent = false, stopped = false;
  for (int call = 0; call < 100 && !stopped; ++call) {
    if (call > 0) ClusterResHost().sleepMs(300);
    nv_service_error_t why;
    nv_service_state_t st;
    const bool ok = sent ? e->service->Query(&st, &why) == 0 : e->service->Stop(&why) == 0;
    if (ok && !sent) {
      sent = true;
      continue;
    }
    if (ok && st.state == kServiceStopped) {
      ResLogS(e->resourceHandle, LOG_INFORMATION, "Terminate: The '%1!s!' service stopped.\n", name);
      stopped = true;
    } else if (!ok && (why.code == kServiceErrorNotActive || why.code == kServiceErrorDoesNotExist)) {
      ResLogU(e->resourceHandle, LOG_INFORMATION, "Terminate: Service died; status = %1!u!.\n", why.code);
      stopped = true;
    } else {
      ResLogText(e->resourceHandle, LOG_INFORMATION, "Terminate: retrying...\n");
    }
  }
  if (!stopped) {
    ResLogText(e->resourceHandle, LOG_ERROR, "Terminate: Service did not stop; giving up.\n");
    // The service manager's kill reaches the service's own processes only
    // (its unit, or the recorded process while its start time matches).
    nv_service_error_t why;
    nv_service_state_t st;
    if (e->service->Query(&st, &why) == 0 && st.state != kServiceStopped) {
      ResLogU(e->resourceHandle, LOG_INFORMATION, "Terminate: Terminating processid %1!u!\n", st.pid);
      e->service->Kill(&why);
      for (int i = 0; i < 50; ++i) {
        if (e->service->Query(&st, &why) == 0 && st.state == kServiceStopped) {
          stopped = true;
          break;
        }
        ClusterResHost().sleepMs(100);
      }
    }
  }
  if (stopped) ForgetRun(e);
  e->processId = 0;
  e->state = kResourceFailed;
}
