// What the resource library reaches outside itself, in one record so that
// tests can replace it: the service manager, the clock and the sleep of its
// waits, the run folder of its lock and instance record, and the names of
// the cluster semaphore and of the service's status mapping. The defaults
// are the machine's. Not part of the entry table.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/host/service_manager.h"

struct nv_clusterres_host_t {
  std::function<std::unique_ptr<IServiceManager>()> serviceManager;
  std::function<int64_t()> nowMs;       // a monotonic clock in ms
  std::function<void(long)> sleepMs;
  std::string runFolder;                // the machine's, not an instance's
  std::string semaphoreName;            // "/Cluster_NorvandMon_Semaphore"
  std::string mappingName;              // the status mapping's name
  long lockWaitMs = 10000;              // how long Open waits for another action's lock
};

// The library's one host record; tests change it before Startup.
nv_clusterres_host_t& ClusterResHost();
// Back to the machine's defaults.
void ClusterResResetHost();
