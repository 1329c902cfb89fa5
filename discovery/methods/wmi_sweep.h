// The WMI discovery sweep's parts: detached workers sharing one batch, the
// count of workers still out, the process-wide reuse cache of fully
// answered monitored hosts, and one target's port check and three queries
// through the WMI seam.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "discovery/engine/discovery_method.h"
#include "service/net/local_host.h"

constexpr int kWmiSweepWorkers = 16;
constexpr int kWmiOutCap = 64;  // sweep workers and connection handshakes together
constexpr uint64_t kWmiCacheLifeMs = 21600000;

// Sweep workers launched and not yet ended, process-wide.
int32_t WmiSweepWorkersOut();

// Result bits of WmiProbeTarget.
constexpr int kWmiPortAnswered = 1, kWmiNameRead = 2, kWmiCaptionRead = 4, kWmiMacRead = 8;

struct wmi_batch_t {
  std::vector<std::string> targets;  // the cached hosts' addresses first, then those to probe
  std::string user, password;
  std::atomic<int> nextIndex{0};
  uint64_t deadline = 0;  // MonotonicMs
  int connectTimeoutMs = 300;
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<disc_host_t> results;
  int workersRunning = 0;
  std::vector<disc_host_t> cachedRecords;
  int cachedConfirmed = 0;
  std::vector<disc_host_t> completeResults;
  std::atomic<uint8_t> stop{0};
};

class WmiSweepCache {
 public:
  static WmiSweepCache& Instance();
  // Drops entries whose address left the monitored set; the targets
  // answered from the cache (fresh, monitored) go to cached, the rest to
  // toProbe. The number handed out.
  int Lookup(const std::vector<std::string>& targets, const std::set<std::string>& monitored, uint64_t now,
             std::vector<std::string>* toProbe, std::vector<disc_host_t>* cached);
  // Keeps each complete record of a monitored address with a name and MAC.
  void Store(const std::vector<disc_host_t>& complete, const std::set<std::string>& monitored, uint64_t now);
  void ClearForTest();

 private:
  struct Entry {
    disc_host_t record;
    uint64_t stored = 0;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

// The body of one detached worker.
void WmiSweepWorker(std::shared_ptr<wmi_batch_t> batch);
// The installed client's pre-check port (135 for the endpoint mapper, 5986
// for WinRM's HTTPS listener) within the connect time-out, then (unless portOnly or without
// out) the three queries. Result bits.
int WmiProbeTarget(const std::string& address, const std::string& user, const std::string& password,
                   int connectTimeoutMs, uint64_t deadline, bool portOnly, disc_host_t* out);
// The three queries: bits 2, 4 and 8.
int WmiProbeHost(const std::string& address, const std::string& user, const std::string& password, uint64_t deadline,
                 disc_host_t* out);
// The collection stops, or this worker's batch was told to stop.
bool WmiSweepStopRequested();
// Test seam: the TCP port checked before any query (0 or less: the
// client's own, as by default).
void WmiSweepSetPortForTest(int port);
