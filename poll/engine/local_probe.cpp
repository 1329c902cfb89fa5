// CLocalProbe: construction, the settings and their bounds, the accessors,
// and Start/Stop with their fixed thread order and bounded waits.
#include "poll/engine/local_probe.h"
#include "poll/pass/pass_scratch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "alerts/notify/notification_sender.h"
#include "protocols/snmp/snmp_collector.h"
#include "platform/files/data_volume.h"
#include "collect/collect_context.h"
#include "protocols/wmi/wmi_handshake.h"
#include "discovery/methods/wmi_sweep.h"
#include "service/crash/crash_guard.h"
#include "service/log/log.h"
#include "storage/dbu/dbu.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "telemetry/event_store.h"

namespace {

// The dispatch before any collector is registered: nothing collected.
int NothingRegistered(void*, const CollectJob&, std::vector<nv_reading_t>*) { return 0; }

std::string Text(const char* s) { return s ? s : ""; }

}  // namespace

CLocalProbe::CLocalProbe(CDBUHolder* holder, int64_t probeId, const char* community, const char* wmiUser,
                         const char* wmiPassword, const char* textA, const char* textD)
    : holder_(holder),
      probeId_(probeId),
      community_(Text(community)),
      wmiUser_(Text(wmiUser)),
      wmiPassword_(Text(wmiPassword)),
      discovery_(nullptr, std::to_string(probeId), Text(textA), Text(community), Text(wmiUser), Text(wmiPassword),
                 Text(textD)),
      methods_{"icmp", "snmp", "arp", "netneighbor", "ssdp", "mdns", "nbns", "wsd", "llmnr"},
      dispatch_(NothingRegistered),
      volumeFigure_(DataVolumePercentUsed) {
  CloudCollectorContextInit(&azure_);
  CloudCollectorContextInit(&gcp_);
  pool_.SetSize(pollWorkers_.load());
  ApplyCollectorTimeouts();
}

CLocalProbe::~CLocalProbe() {
  Stop();
  CloudCollectorContextDestroy(&azure_);
  CloudCollectorContextDestroy(&gcp_);
}

CDBU* CLocalProbe::Db() const { return holder_ ? holder_->Get() : nullptr; }

ITelemetrySink* CLocalProbe::CycleSink() const {
  return eventSink_ ? eventSink_ : static_cast<ITelemetrySink*>(eventStore_);
}

void CLocalProbe::SetDiscoveryMethods(const std::vector<std::string>& methods) {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  methods_ = methods;
}

void CLocalProbe::SetDiscoveryScopes(const std::vector<std::string>& scopes) {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  scopes_ = scopes;
}

std::vector<std::string> CLocalProbe::GetDiscoveryScopes() const {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  return scopes_;
}

std::vector<std::string> CLocalProbe::GetDiscoveryMethods() const {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  return methods_;
}

void CLocalProbe::SetDefaultDiscoveryMethods() {
  SetDiscoveryMethods({"icmp", "snmp", "wmi", "nbns", "ssdp", "arp", "wsd", "mdns", "dhcp", "ad", "netneighbor",
                       "llmnr", "smb", "winrm"});
}

void CLocalProbe::SetSweepTimeout(int32_t ms) {
  if (running_.load()) {
    LogPrintf("[poll] timeout change ignored while running\n");
    return;
  }
  sweepTimeoutMs_ = ms;
  ApplyCollectorTimeouts();
}

void CLocalProbe::SetCollectTimeout(int32_t ms) {
  if (running_.load()) {
    LogPrintf("[poll] timeout change ignored while running\n");
    return;
  }
  collectTimeoutMs_ = ms <= 0 ? 0 : std::clamp(ms, 2000, 120000);
  ApplyCollectorTimeouts();
  PublishCollectTimeout(collectTimeoutMs_);
}

void CLocalProbe::SetWmiTimeout(int32_t ms) {
  wmiWaitMs_ = ms <= 0 ? 10000 : std::clamp(ms, 2000, 30000);
  wmi_.timeout_ms = wmiWaitMs_;
}

void CLocalProbe::SetTick(int32_t seconds) { tick_.store(seconds); }

void CLocalProbe::SetPollWorkers(int32_t n) {
  const int32_t workers = n <= 0 ? 16 : std::min(n, 64);
  pollWorkers_.store(workers);
  if (workers != pool_.Size()) pool_.SetSize(workers);
}

void CLocalProbe::SetPollBudget(int32_t seconds) { pollBudget_.store(seconds < 0 ? -1 : std::min(seconds, 2000000)); }

int32_t CLocalProbe::CycleWaitMs() const {
  const int32_t budget = pollBudget_.load();
  if (budget >= 0) return static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(budget) * 1000, 2147483647));
  const int64_t tick = tick_.load() > 0 ? tick_.load() : 30;
  int64_t s = tick * 5 / 6;
  if (s < 5) return 5000;
  s = std::min<int64_t>(s, 2000000);
  return static_cast<int32_t>(std::min<int64_t>(s * 1000, 2147483647));
}

void CLocalProbe::SetCollectDispatch(CollectDispatchFn fn, void* context) {
  dispatch_ = fn ? fn : NothingRegistered;
  dispatchContext_ = context;
}

void CLocalProbe::CollectDispatch(CollectDispatchFn* fn, void** context) const {
  *fn = dispatch_;
  *context = dispatchContext_;
}

void CLocalProbe::SetRoutingRefresh(RoutingRefreshFn fn, void* context) {
  routingRefresh_ = fn;
  routingContext_ = context;
}

void CLocalProbe::SetPlaceResolver(PlaceResolverFn fn, void* context) {
  placeResolver_ = fn;
  placeContext_ = context;
}

void CLocalProbe::SetBatchDispatch(BatchCollectorFn fn, void* context) {
  batchDispatch_ = fn;
  batchContext_ = context;
}

void CLocalProbe::SetNotAskingReport(ProbesNotAskingFn fn, ProbeNotAskingTextFn text, void* context) {
  notAsking_ = fn;
  notAskingText_ = text;
  notAskingContext_ = context;
}

void CLocalProbe::SetTsdbFolder(const std::string& folder) {
  if (!folder.empty()) tsdbFolder_ = folder;
}

void CLocalProbe::SetFlowStore(FlowStore* store, const std::string& eventsDbPath) {
  flowStore_ = store;
  eventsDbPath_ = eventsDbPath;
}

void CLocalProbe::SetEventRetention(CEventStore* store, int32_t retentionDays, int32_t archiveDays) {
  eventStore_ = store;
  retentionDays_ = retentionDays;
  archiveDays_ = archiveDays;
}

bool CLocalProbe::LastCycleStats(PollCycleStats* out) const {
  std::lock_guard<std::mutex> lock(lastStatsLock_);
  if (out) *out = lastStats_;
  return lastStatsValid_;
}

void CLocalProbe::PublishCycleStats(const PollCycleStats& stats) {
  std::lock_guard<std::mutex> lock(lastStatsLock_);
  lastStats_ = stats;
  lastStatsValid_ = true;
}

void CLocalProbe::SelfNetworkState(bool* down, uint64_t* lastUp) const {
  std::lock_guard<std::mutex> lock(canaryLock_);
  if (down) *down = hostOffline_ != 0;
  if (lastUp) *lastUp = static_cast<uint64_t>(hostBackOnlineAt_ > 0 ? hostBackOnlineAt_ : 0);
}

bool CLocalProbe::SweepShouldStop(int32_t generation) const {
  return !running_.load() || discovery_.StopCounter() != generation;
}

void CLocalProbe::OpenTsdbLazily() {
  if (!stores_) {
    try {
      stores_ = std::make_unique<CTsdbStoreSet>(tsdbFolder_);
    } catch (const std::exception& e) {
      // Said once; every later cycle tries again silently.
      if (!tsdbOpenFailed_)
        LogPrintf("[data] the time-series store at %s could not be opened: %s -- no poll cycle runs until it can "
                  "be\n",
                  tsdbFolder_.c_str(), e.what());
      tsdbOpenFailed_ = true;
    }
  }
  storesPublished_.store(stores_.get());
}

void CLocalProbe::FormatClock(char* buffer, int64_t time) {
  const time_t t = static_cast<time_t>(time);
  struct tm local = {};
  if (localtime_r(&t, &local) == nullptr || strftime(buffer, 32, "%H:%M:%S", &local) == 0)
    snprintf(buffer, 32, "%lld", static_cast<long long>(time));
}

void CLocalProbe::Start(int32_t intervalS) {
  bool expected = false;
  if (!started_.compare_exchange_strong(expected, true)) return;
  running_.store(true);
  stopping_.store(false);
  {
    std::lock_guard<std::mutex> lock(probeMutex_);
    OpenTsdbLazily();
  }
  try {
    purgeThread_ = std::thread(&CLocalProbe::PurgeLoop, this);
    notifyThread_ = std::thread(&CLocalProbe::NotifyLoop, this);
    pollLoopActive_.store(true);
    pollThread_ = std::thread(&CLocalProbe::PollLoop, this, intervalS);
    upkeepThread_ = std::thread(&CLocalProbe::SweepLoop, this, intervalS);
  } catch (const std::exception& e) {
    LogPrintf("[probe] ERROR: a thread of the poll engine could not be started (%s)\n", e.what());
  }
}

void CLocalProbe::NotifyLoop() {
  // Deliveries go through the channel dispatcher; scheduled reports through
  // the installed queued-run hook, over the stores of this probe.
  NotifySenderOptions options;
  if (reportRun_) {
    options.report = [](void* context, CDBU* db, const DeliveryItem& item) {
      CLocalProbe* self = static_cast<CLocalProbe*>(context);
      self->reportRun_(db, self->GetTsdbStoreSet(), self->flowStore_, self->eventStore_, self->eventsDbPath_,
                       item.rsid, item.window_start, item.window_end, static_cast<int64_t>(time(nullptr)),
                       item.history_floor, nullptr);
    };
    options.reportContext = this;
  }
  RunNotificationSender(&delivery_, Db(), options);
}

void CLocalProbe::Stop() {
  const auto stopStart = std::chrono::steady_clock::now();
  stopping_.store(true);
  running_.store(false);
  discovery_.RaiseStopCounter();
  pool_.RequestStop();
  {
    std::lock_guard<std::mutex> lock(loopMutex_);
    loopWake_.notify_all();
  }
  if (upkeepThread_.joinable()) upkeepThread_.join();
  std::thread requested;
  {
    std::lock_guard<std::mutex> lock(requestedMutex_);
    requested.swap(requestedThread_);
  }
  if (requested.joinable()) requested.join();
  if (pollThread_.joinable()) pollThread_.join();
  if (purgeThread_.joinable()) purgeThread_.join();
  // No pass pushes any more: the sender accounts for what still waits.
  delivery_.Stop();
  if (notifyThread_.joinable()) notifyThread_.join();
  pollLoopActive_.store(false);

  // Sweeps in flight for up to 10 s; discovery workers for up to 5 s.
  for (int step = 0; step < 500; ++step) {
    const bool early = step < 250 && WmiSweepWorkersOut() > 0;
    if (sweepsInFlight_.load() <= 0 && !early) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const int32_t workers = WmiSweepWorkersOut();
  if (workers > 0)
    LogPrintf("[probe] stop: %d WMI discovery worker(s) still connecting after 5 s -- proceeding; they hold "
              "COM/DCOM, not the web tier's OpenSSL callbacks\n",
              workers);
  // vCenter walks use the shared database, which the service closes next,
  // and each gives up at the stop: the stop waits for them, but only within
  // its budget, so a hung walk cannot hold the stop into its watchdog.
  {
    std::unique_lock<std::mutex> lock(vcenter_->mutex);
    const auto idle = [this] { return vcenter_->in_flight <= 0; };
    const auto budgetEnd = stopStart + std::chrono::milliseconds(stopBudgetMs_);
    // Once given up on, a walk is not waited for again (the destructor stops too).
    if (!vcenterAbandoned_ && !vcenter_->done.wait_until(lock, budgetEnd, idle)) {
      vcenterAbandoned_ = true;
      LogPrintf("[probe] stop: %d vCenter enumeration(s) still walking at the end of the stop's %d ms wait -- "
                "proceeding; they hold the shared CDBU, which the service closes next\n",
                vcenter_->in_flight, stopBudgetMs_);
    }
  }
  const int32_t sweeps = sweepsInFlight_.load();
  if (sweeps > 0) LogPrintf("[probe] stop: %d unjoined sweep(s) still in flight after 10 s -- proceeding\n", sweeps);
  pool_.StopWorkers();
  const int32_t handshakes = WmiHandshakesRunning();
  if (handshakes > 0)
    LogPrintf("[probe] stop: %ld WMI connection handshake(s) still running on helper threads -- not waited for; "
              "each ends when Windows gives up\n",
              static_cast<long>(handshakes));
}
