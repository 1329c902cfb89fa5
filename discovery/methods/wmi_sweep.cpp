// The WMI sweep: up to 16 detached workers per run over one shared batch,
// each target checked on TCP 135 and then asked three queries through the
// installed WMI client.
#include "discovery/methods/wmi_sweep.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "protocols/wmi/wmi_handshake.h"
#include "protocols/wmi/wmi_query.h"
#include "platform/wmi/wmi_client.h"
#include "discovery/methods/agent_methods.h"
#include "platform/host/monotonic_clock.h"
#include "collect/collect_stop.h"
#include "service/log/log.h"
#include "service/net/socket_helpers.h"

namespace {

std::atomic<int32_t> g_workersOut{0};
std::atomic<int> g_probePort{0};  // 0: the installed client's pre-check port

int ProbePort() {
  const int set = g_probePort.load();
  if (set > 0) return set;
  const int client = WmiClient()->PreCheckPort();
  return client > 0 ? client : 135;
}
thread_local const std::atomic<uint8_t>* t_stop = nullptr;

bool PortAnswers(const in_addr& address, int timeoutMs) {
  const int sock = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (sock < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(ProbePort()));
  to.sin_addr = address;
  bool open = false;
  if (connect(sock, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
    open = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{sock, POLLOUT, 0};
    if (poll(&p, 1, timeoutMs > 0 ? timeoutMs : 300) == 1) {
      int error = 0;
      socklen_t length = sizeof error;
      open = getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
  }
  CloseSocket(sock);
  return open;
}

// The first row of one query, or false (deadline passed, stop, failure, no row).
bool FirstRow(const WmiQueryTarget& target, const char* wql, uint64_t deadline, WmiRow* row) {
  if ((deadline && MonotonicMs() >= deadline) || WmiSweepStopRequested()) return false;
  std::vector<WmiRow> rows;
  std::string error;
  if (WmiQuery(target, wql, 1, &rows, &error) < 1 || rows.empty()) return false;
  *row = rows[0];
  return true;
}

std::string Text(const WmiRow& row, const char* name) {
  const auto it = row.find(name);
  return it == row.end() ? std::string() : it->second;
}

}  // namespace

int32_t WmiSweepWorkersOut() { return g_workersOut.load(); }

void WmiSweepSetPortForTest(int port) { g_probePort.store(port > 0 ? port : 0); }

bool WmiSweepStopRequested() { return CollectStopping() || (t_stop && t_stop->load() != 0); }

WmiSweepCache& WmiSweepCache::Instance() {
  static WmiSweepCache* cache = new WmiSweepCache();  // outlives detached workers at exit
  return *cache;
}

int WmiSweepCache::Lookup(const std::vector<std::string>& targets, const std::set<std::string>& monitored, uint64_t now,
                          std::vector<std::string>* toProbe, std::vector<disc_host_t>* cached) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();)
    it = monitored.count(it->first) ? std::next(it) : entries_.erase(it);
  int handed = 0;
  for (const std::string& target : targets) {
    const auto it = monitored.count(target) ? entries_.find(target) : entries_.end();
    if (it != entries_.end() && now - it->second.stored < kWmiCacheLifeMs) {
      cached->push_back(it->second.record);
      ++handed;
    } else {
      toProbe->push_back(target);
    }
  }
  return handed;
}

void WmiSweepCache::Store(const std::vector<disc_host_t>& complete, const std::set<std::string>& monitored,
                          uint64_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const disc_host_t& record : complete) {
    if (record.address.empty() || !monitored.count(record.address) || record.sys_name.empty() || record.mac.empty())
      continue;
    entries_[record.address] = Entry{record, now};
  }
}

void WmiSweepCache::ClearForTest() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

int WmiProbeHost(const std::string& address, const std::string& user, const std::string& password, uint64_t deadline,
                 disc_host_t* out) {
  WmiQueryTarget target;
  target.host = address;
  target.wmiNamespace = "root\\cimv2";
  if (!(user.empty() || IsLocalHost(address))) {  // local connections carry no credential
    target.user = user;
    target.password = password;
  }
  out->address = address;
  out->method = "wmi";
  int bits = 0;
  WmiRow row;
  if (FirstRow(target, "SELECT Name,Domain,Manufacturer,Model FROM Win32_ComputerSystem", deadline, &row)) {
    const std::string name = Text(row, "Name"), domain = Text(row, "Domain");
    if (!name.empty()) {
      out->sys_name = domain.empty() ? name : name + "." + domain;
      bits |= kWmiNameRead;
    }
    const std::string maker = Text(row, "Manufacturer"), model = Text(row, "Model");
    if (!maker.empty()) out->vendor = maker;
    if (!model.empty()) out->model = model;
  }
  row.clear();
  if (FirstRow(target, "SELECT Caption,Version FROM Win32_OperatingSystem", deadline, &row)) {
    const std::string caption = Text(row, "Caption");
    if (!caption.empty()) {
      out->model = out->model.empty() ? caption : out->model + " / " + caption;
      bits |= kWmiCaptionRead;
    }
  }
  row.clear();
  if (FirstRow(target, "SELECT MACAddress FROM Win32_NetworkAdapterConfiguration WHERE IPEnabled=TRUE", deadline,
               &row)) {
    const std::string mac = Text(row, "MACAddress");
    if (!mac.empty()) {
      out->mac = mac;
      bits |= kWmiMacRead;
    }
  }
  return bits;
}

int WmiProbeTarget(const std::string& address, const std::string& user, const std::string& password,
                   int connectTimeoutMs, uint64_t deadline, bool portOnly, disc_host_t* out) {
  in_addr a{};
  if (inet_pton(AF_INET, address.c_str(), &a) != 1) return 0;
  if (!PortAnswers(a, connectTimeoutMs)) return 0;
  if (portOnly || !out) return kWmiPortAnswered;
  return kWmiPortAnswered | WmiProbeHost(address, user, password, deadline, out);
}

void WmiSweepWorker(std::shared_ptr<wmi_batch_t> batch) {
  t_stop = &batch->stop;
  const int count = static_cast<int>(batch->targets.size());
  while (batch->stop.load() == 0) {
    const int i = batch->nextIndex.fetch_add(1);
    if (i >= count || (batch->deadline && MonotonicMs() > batch->deadline)) break;
    if (i < static_cast<int>(batch->cachedRecords.size())) {
      if (WmiProbeTarget(batch->targets[i], batch->user, batch->password, batch->connectTimeoutMs, batch->deadline,
                         true, nullptr) &
          kWmiPortAnswered) {
        std::lock_guard<std::mutex> lock(batch->mutex);
        batch->results.push_back(batch->cachedRecords[i]);
        ++batch->cachedConfirmed;
      }
      continue;
    }
    disc_host_t host;
    const int bits = WmiProbeTarget(batch->targets[i], batch->user, batch->password, batch->connectTimeoutMs,
                                    batch->deadline, false, &host);
    if (bits & (kWmiNameRead | kWmiCaptionRead | kWmiMacRead)) {
      std::lock_guard<std::mutex> lock(batch->mutex);
      batch->results.push_back(host);
      if (bits == (kWmiPortAnswered | kWmiNameRead | kWmiCaptionRead | kWmiMacRead))
        batch->completeResults.push_back(host);
    }
  }
  t_stop = nullptr;
  g_workersOut.fetch_sub(1);
  {
    std::lock_guard<std::mutex> lock(batch->mutex);
    --batch->workersRunning;
  }
  batch->wake.notify_all();
}

int CWmiMethod::Discover(const std::vector<std::string>& targets, std::vector<disc_host_t>* out) {
  if (!out) return 1;
  incomplete_ = 0;
  skipped_ = 0;
  if (targets.empty()) return 0;
  // The platform's own client reaches no other host: nothing is sent.
  if (!WmiClient()->CanAskRemoteHosts()) return 0;
  std::vector<std::string> toProbe;
  std::vector<disc_host_t> cached;
  if (useMonitored_)
    WmiSweepCache::Instance().Lookup(targets, monitored_, MonotonicMs(), &toProbe, &cached);
  else
    toProbe = targets;
  SocketsInitOnce();
  auto batch = std::make_shared<wmi_batch_t>();
  for (const disc_host_t& c : cached) batch->targets.push_back(c.address);
  batch->targets.insert(batch->targets.end(), toProbe.begin(), toProbe.end());
  batch->user = user_;
  batch->password = password_;
  batch->deadline = MonotonicMs() + static_cast<uint64_t>(std::max(timeoutMs_, 8000));
  batch->connectTimeoutMs = std::min(timeoutMs_, 300);
  batch->cachedRecords = std::move(cached);
  const int total = static_cast<int>(batch->targets.size());

  const int outNow = WmiSweepWorkersOut() + WmiHandshakesRunning();
  if (outNow >= kWmiOutCap) {
    incomplete_ = 1;
    LogPrintf("[probe] wmi: arm stood down this sweep -- %d worker(s) and connection helper(s) are still out (cap "
              "%d); %d target(s) unprobed\n",
              outNow, kWmiOutCap, total);
    return 0;
  }
  const int wanted = std::min(total, kWmiSweepWorkers);
  int launch = wanted;
  if (kWmiOutCap - outNow < wanted) {
    launch = kWmiOutCap - outNow;
    LogPrintf("[probe] wmi: %d worker(s) and connection helper(s) are still out; running %d this time (wanted %d)\n",
              outNow, launch, wanted);
  }
  {
    std::lock_guard<std::mutex> lock(batch->mutex);
    batch->workersRunning = launch;
  }
  for (int w = 0; w < launch; ++w) {
    g_workersOut.fetch_add(1);
    try {
      std::thread(WmiSweepWorker, batch).detach();
    } catch (const std::system_error&) {
      g_workersOut.fetch_sub(1);
      {
        std::lock_guard<std::mutex> lock(batch->mutex);
        batch->workersRunning -= launch - w;
      }
      batch->wake.notify_all();
      incomplete_ = 1;
      LogPrintf("[probe] wmi: could not start worker %d of %d (out of threads); running with %d\n", w + 1, launch, w);
      break;
    }
  }
  const uint64_t waitEnd = batch->deadline + static_cast<uint64_t>(std::max(batch->connectTimeoutMs, 0));
  bool cancelled = false;
  int abandoned = 0, unprobed = 0, appended = 0;
  std::vector<disc_host_t> complete;
  {
    std::unique_lock<std::mutex> lock(batch->mutex);
    for (;;) {
      cancelled = stopCounter_ && stopCounter_->load() != stopValue_;
      if (batch->workersRunning <= 0 || cancelled) break;
      const uint64_t now = MonotonicMs();
      if (now >= waitEnd) break;
      batch->wake.wait_for(lock, std::chrono::milliseconds(std::min<uint64_t>(250, waitEnd - now)));
    }
    batch->stop.exchange(1);
    abandoned = batch->workersRunning;
    const int next = batch->nextIndex.load();
    unprobed = next < total ? total - next : 0;
    out->insert(out->end(), batch->results.begin(), batch->results.end());
    appended = static_cast<int>(batch->results.size());
    skipped_ = batch->cachedConfirmed;
    complete = batch->completeResults;
  }
  if (useMonitored_ && !monitored_.empty() && !complete.empty())
    WmiSweepCache::Instance().Store(complete, monitored_, MonotonicMs());
  if (cancelled) {
    incomplete_ = 1;
    LogPrintf("[probe] wmi: sweep stopping; %d worker(s) told to walk away from their connections, %d of %d target(s) "
              "unprobed\n",
              abandoned, unprobed, total);
  } else if (abandoned > 0) {
    incomplete_ = 1;
    LogPrintf("[probe] wmi: deadline reached; %d worker(s) abandoned, %d of %d target(s) unprobed\n", abandoned,
              unprobed, total);
  }
  return appended;
}
