// CLocalProbe: the in-process probe of the server, the heart of the poll
// engine. It owns every setting of the engine, the collector registry and
// the collectors' contexts, the pool of collection workers, the discovery
// service, the time-series store set, the state a poll cycle carries to the
// next, and the four long-lived threads (purge, notification sender, poll
// loop, upkeep loop) with the requested-sweep and vCenter threads. Not the
// due-sensor pass (poll/pass/) nor the collectors themselves.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "alerts/availability/availability_pass.h"
#include "alerts/canary/network_canary.h"
#include "alerts/notify/channel_send.h"
#include "alerts/notify/delivery_queue.h"
#include "poll/pass/remote_series_backlog.h"
#include "protocols/snmp/snmp_collector.h"
#include "discovery/local_discovery.h"
#include "discovery/probe_discovery_service.h"
#include "collect/collector_registry.h"
#include "collect/composite/composite_formula.h"
#include "collect/results/sustain_filter.h"
#include "poll/engine/collector_contexts.h"
#include "poll/engine/cycle/cycle_rules.h"
#include "collectors/mgmt/vmware/vcenter_inventory.h"
#include "alerts/notify/passes/notification_passes.h"
#include "poll/engine/probe_not_asking.h"
#include "poll/engine/report_schedule_hooks.h"
#include "poll/engine/cycle/monitor_judging_check.h"
#include "poll/engine/poll_cycle_records.h"
#include "history/watch_beat.h"
#include "poll/pass/wmi_diagnostics.h"
#include "poll/pool/poll_pool.h"
#include "storage/dbu/dbu_connection_pool.h"

class CDBU;
class CDBUHolder;
struct SensorTestResult;
class CEventStore;
class CTsdbStoreSet;
class FlowStore;
class ITelemetrySink;
class RemoteResultsStore;
struct PassScratch;
struct PollCycleSummary;

// Called with the devices of a cycle's jobs and the pass time, before they
// are dispatched (the pass's device hook).
using RoutingRefreshFn = void (*)(void* context, const std::vector<int64_t>& dids, int64_t now);
// The place (probe id) a device is polled from: 0 or this server's id here,
// -1 unknown.
using PlaceResolverFn = int64_t (*)(void* context, int64_t did);
// The volume figure of the disk guard (DataVolumePercentUsed's shape).
using VolumePercentFn = int (*)(const char* folder);

// One row of the collectors' time-out list.
struct CollectorTimeoutInfo {
  std::string method;
  int32_t methodClass = 0;
  int32_t timeoutMs = -1;
};

// One row of the time-out table: the method, its class, the context word
// it writes and its default.
struct CollectorTimeoutSlot {
  const char* method;
  int32_t methodClass;
  int32_t* word;
  int32_t defaultMs;
};

class CLocalProbe {
 public:
  static constexpr int32_t kStopHintMs = 20000;

  CLocalProbe(CDBUHolder* holder, int64_t probeId, const char* community, const char* wmiUser,
              const char* wmiPassword, const char* textA, const char* textD);
  ~CLocalProbe();
  CLocalProbe(const CLocalProbe&) = delete;
  CLocalProbe& operator=(const CLocalProbe&) = delete;

  // Discovery settings (also changed by the discovery page while running).
  void SetDiscoveryMethods(const std::vector<std::string>& methods);
  void SetDiscoveryScopes(const std::vector<std::string>& scopes);
  std::vector<std::string> GetDiscoveryScopes() const;
  std::vector<std::string> GetDiscoveryMethods() const;
  void SetDefaultDiscoveryMethods();
  void SetAutoSweepArmed(bool armed) { autoSweepArmed_.store(armed); }
  bool AutoSweepArmed() const { return autoSweepArmed_.load(); }
  void EnablePassiveDiscovery() { passive_ = true; }
  void EnableJunkFilter() { junkFilter_ = true; }
  void EnableIpv6Discovery() { ipv6_ = true; }
  bool PassiveDiscovery() const { return passive_; }
  // The interfaces the passive capture listens on; empty: those the routes
  // to the sweep's scopes leave from. Set before the probe starts.
  void SetCaptureInterfaces(const std::vector<std::string>& names) { captureInterfaces_ = names; }

  // The engine's bounds; the time-out setters refuse while running.
  void SetSweepTimeout(int32_t ms);
  void SetCollectTimeout(int32_t ms);
  void SetWmiTimeout(int32_t ms);
  void SetTick(int32_t seconds);
  void SetPollWorkers(int32_t n);
  void SetPollBudget(int32_t seconds);
  int32_t CycleWaitMs() const;
  int32_t CollectTimeoutInForce() const { return collectTimeoutMs_; }
  int32_t WmiWaitInForce() const { return wmiWaitMs_; }
  int32_t PollWorkersInForce() const { return pollWorkers_.load(); }
  int32_t TickInForce() const { return tick_.load(); }
  int32_t SweepTimeoutMs() const { return sweepTimeoutMs_; }
  const std::string& SnmpCommunity() const { return community_; }

  void SetCollectDispatch(CollectDispatchFn fn, void* context);
  void CollectDispatch(CollectDispatchFn* fn, void** context) const;
  // Collects did's sensor of type pid once, now (dpid 0: the device's first
  // of that type), through this probe's database, collect dispatch and SNMP
  // community. -1 without a database, else 0; the outcome is in *out.
  int TestSensor(int64_t did, int64_t pid, SensorTestResult* out, int64_t dpid);
  void SetRoutingRefresh(RoutingRefreshFn fn, void* context);
  // Beside the routing: the place resolver the pass judges reach with, the
  // batch entry that goes with the installed dispatch (without one, the
  // registry's batch collectors serve while the dispatch is RunCollector),
  // and the probes that report but do not ask, announced after each cycle.
  void SetPlaceResolver(PlaceResolverFn fn, void* context);
  void SetBatchDispatch(BatchCollectorFn fn, void* context);
  void SetNotAskingReport(ProbesNotAskingFn fn, ProbeNotAskingTextFn text, void* context);
  CCollectorRegistry& Registry() { return registry_; }
  const CCollectorRegistry& Registry() const { return registry_; }
  // The collection workers (the pass dispatches on them).
  CPollPool& Pool() { return pool_; }

  // The stores and sinks the start-up hands over.
  void SetTsdbFolder(const std::string& folder);
  const std::string& TsdbFolder() const { return tsdbFolder_; }
  void SetDatabaseFile(const std::string& path) { databaseFile_ = path; }
  void SetLogsFolder(const std::string& folder) { logsFolder_ = folder; }
  void SetFlowStore(FlowStore* store, const std::string& eventsDbPath);
  void SetEventRetention(CEventStore* store, int32_t retentionDays, int32_t archiveDays);
  void SetEventSink(ITelemetrySink* sink) { eventSink_ = sink; }
  void SetEventNotifyCap(int32_t n) { eventNotifyCap_ = n; }
  void SetEventAlertMaxAge(int64_t seconds) { alertMaxAge_ = seconds; }
  // The report schedules' tick and queued delivery (before Start).
  void SetReportScheduleHooks(ReportScheduleTickFn tick, ReportQueuedRunFn run) {
    reportTick_ = tick;
    reportRun_ = run;
  }
  CTsdbStoreSet* GetTsdbStoreSet() const { return storesPublished_.load(); }
  int32_t GetRetentionDays() const { return retentionDays_; }
  CEventStore* GetEventStore() const { return eventStore_; }
  // The last cycle's figures as one block; false before the first cycle.
  bool LastCycleStats(PollCycleStats* out) const;

  // Test seams: the discovery runner and the disk guard's volume figure.
  void SetDiscoveryRunner(DiscoveryRunFn fn) { discoveryRunner_ = fn; }
  void SetVolumeFigure(VolumePercentFn fn) { volumeFigure_ = fn; }
  // The vCenter walk (tests give one that hangs) and the most the stop waits
  // for walks in flight, from the stop's start (within the stop step's
  // 20 s wait hint, short of the stop watchdog).
  void SetVcenterWalk(VcenterWalkFn fn) { vcenterWalk_ = fn ? fn : EnumerateVcenterInventory; }
  void SetStopBudgetMs(int32_t ms) { stopBudgetMs_ = ms < 0 ? 0 : ms; }

  // The collector registrations, in the order the start-up calls them.
  void RegisterSnmpCollector();
  void RegisterIcmpCollector();
  void RegisterTcpCollector();
  void RegisterWebCollectors();
  void RegisterSqlCollector();
  void RegisterSshCollector();
  void RegisterScriptCollector();
  void RegisterMailCollector();
  void RegisterIndustrialCollectors();
  void RegisterPushCollector(RemoteResultsStore* results);
  void RegisterQosCollector();
  void RegisterDirectoryCollectors();
  void RegisterStoreCollectors();
  void RegisterFileCollector();
  void RegisterCompositeCollector(CDBU* db);
  void RegisterSipCollector();
  void RegisterPrometheusCollector();
  void RegisterDomainCollectors();
  void RegisterLlmCollector();
  void RegisterVmwareCollector();
  void RegisterAwsCollector();
  void RegisterCloudCollectors();
  void RegisterDnsCollector();
  void RegisterNtpCollector();
  void RegisterWmiCollector();

  // The time-out table and the list the start-up logs.
  std::vector<CollectorTimeoutSlot> CollectorTimeoutTable();
  void ApplyCollectorTimeouts();
  void CollectorTimeoutsList(std::vector<CollectorTimeoutInfo>* out) const;
  std::string CollectorTimeoutsText() const;
  const SnmpPollSettings& SnmpSettings() const { return snmp_; }
  const nv_icmp_collector_ctx_t& IcmpContext() const { return icmp_; }
  const WmiCollectorContext& WmiContext() const { return wmi_; }

  // Lifecycle: Start launches the threads once; Stop ends them (idempotent,
  // also from the destructor) within its bounded waits.
  void Start(int32_t intervalS);
  void Stop();
  bool Running() const { return running_.load(); }
  bool Stopping() const { return stopping_.load(); }

  // One poll cycle on a slot, and the late-result pass between slots.
  int RunCycle(int64_t slot, int64_t previousSlot, int32_t lateCount, int64_t clockStep);
  int32_t RecordLateResults(int64_t now);
  void CheckCapacity(CDBU* db, const std::vector<LateRow>& rows, int64_t now, bool capacity, int32_t lateRows);
  // Until when the sensor's own interval warning is held back (0: not held).
  int64_t HeldWarningUntil(int64_t dpid) const;
  // One retention pass of the purge loop (run history, events, flows).
  void PurgeOnce(CTsdbStoreSet* stores, int64_t now);
  // One discovery sweep; the caller holds the sweep mutex.
  int32_t RunSweep(int32_t generation);
  bool RequestSweep();
  // False when refused; *alreadyRunning tells a refusal because a walk of
  // that device is still going (one walk per vCenter at a time).
  bool StartVcenterInventory(CDBU* db, int64_t did, bool* alreadyRunning = nullptr);
  // Whether a pass that began at generation must give up.
  bool SweepShouldStop(int32_t generation) const;
  int32_t Generation() const { return discovery_.StopCounter(); }

  // The server's own network state kept by the cycle (the canary lock).
  void SelfNetworkState(bool* down, uint64_t* lastUp) const;

  // "%H:%M:%S" of a Unix time, or "%lld" when it cannot be converted.
  static void FormatClock(char* buffer, int64_t time);

 private:
  struct IntervalShortState {
    int64_t last_event = 0;
    int64_t last_write = 0;
  };

  CDBU* Db() const;
  ITelemetrySink* CycleSink() const;
  void OpenTsdbLazily();
  void PublishCycleStats(const PollCycleStats& stats);
  // The options of a cycle's pass (full) or of a late-result pass.
  DuePassOptions PassOptions(bool full, std::vector<LateRow>* lateRows, std::vector<WmiPollFailure>* wmiItems);
  bool RemoteRoutingInstalled() const { return routingContext_ != nullptr; }
  void ReportProbesNotAsking(CDBU* db, ITelemetrySink* sink, int64_t slot);
  void RunDiskGuard(CDBU* db, int64_t slot);
  void LogCycleLines(const PollCycleStats& stats, CDBU* db, int32_t lateRows, int32_t threshold,
                     int64_t previousSlot, int64_t clockStep);
  void ClearStaleEventAlerts(CDBU* db, int64_t slot);
  // Before each cycle's passes: what an earlier run queued and a kill kept
  // from its channels (once), and the sensor changes whose notifications
  // are still owed.
  void OfferOwedNotifications(CDBU* db, int64_t slot, ChannelSendFn send, DeliveryQueue* queue);
  // Sleeps a second, woken early by the stop; false once stopping.
  bool SleepOneSecond();

  void PollLoop(int32_t intervalS);
  void SweepLoop(int32_t intervalS);
  void PurgeLoop();
  void NotifyLoop();
  void RequestedSweepThread();
  void RegisterOne(const char* method, CollectorFn fn, void* context, int32_t flags);

  CDBUHolder* holder_;
  int64_t probeId_;
  std::string community_;
  std::string wmiUser_;
  std::string wmiPassword_;
  CProbeDiscoveryService discovery_;
  std::vector<std::string> scopes_;
  std::vector<std::string> methods_;
  int32_t sweepTimeoutMs_ = 1500;
  bool passive_ = false;
  std::vector<std::string> captureInterfaces_;
  bool junkFilter_ = false;
  bool ipv6_ = false;
  std::mutex probeMutex_;
  std::mutex sweepMutex_;
  mutable std::mutex settingsMutex_;
  std::thread pollThread_;
  std::thread upkeepThread_;
  std::mutex requestedMutex_;
  std::thread requestedThread_;
  std::atomic<bool> sweepRequested_{false};
  std::thread purgeThread_;
  std::thread notifyThread_;
  // The bounded queue between the cycle's notification passes and the
  // notification sender thread.
  DeliveryQueue delivery_;
  std::atomic<bool> pollLoopActive_{false};
  std::mutex purgeMutex_;
  std::mutex loopMutex_;
  std::condition_variable loopWake_;
  std::atomic<int64_t> currentWatchSpan_{-1};
  std::atomic<bool> running_{false};
  std::atomic<bool> started_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<int32_t> sweepsInFlight_{0};
  // The vCenter walks in flight, shared with their detached threads so that
  // a walk still running when the stop gave up on it ends without the probe.
  struct VcenterWalks {
    std::mutex mutex;
    std::condition_variable done;
    int32_t in_flight = 0;
    std::set<int64_t> walking;  // the dids whose walk runs
  };
  std::shared_ptr<VcenterWalks> vcenter_ = std::make_shared<VcenterWalks>();
  VcenterWalkFn vcenterWalk_ = EnumerateVcenterInventory;
  int32_t stopBudgetMs_ = 15000;
  bool vcenterAbandoned_ = false;
  std::atomic<bool> autoSweepArmed_{true};
  std::unique_ptr<CTsdbStoreSet> stores_;
  std::atomic<CTsdbStoreSet*> storesPublished_{nullptr};
  std::string tsdbFolder_ = "tsdb";
  bool tsdbOpenFailed_ = false;
  std::string databaseFile_;
  std::string logsFolder_;
  CollectDispatchFn dispatch_;
  void* dispatchContext_ = nullptr;
  std::atomic<int32_t> tick_{0};
  CPollPool pool_;
  // The due pass's connections beside the cycle's (a database server, or an
  // SQLite file in WAL mode) for its reads and write-back, made like the
  // cycle's connection at the first pool-mode pass.
  std::unique_ptr<CDBUConnectionPool> passConnections_;
  CDBU* passConnectionsFor_ = nullptr;
  bool passConnectionsTaken_ = false;  // the database takes them (DatabaseTakesPassConnections)
  std::unique_ptr<PassScratch> passScratch_;  // the cycle's pass lists, kept between passes
  // The remote probes' series rows the passes could not write yet.
  CRemoteSeriesBacklog remoteBacklog_;
  CDBUConnectionPool* PassConnections(CDBU* db, int32_t workers);
  std::atomic<int32_t> pollWorkers_{16};
  std::atomic<int32_t> pollBudget_{-1};
  RoutingRefreshFn routingRefresh_ = nullptr;
  void* routingContext_ = nullptr;
  PlaceResolverFn placeResolver_ = nullptr;
  void* placeContext_ = nullptr;
  BatchCollectorFn batchDispatch_ = nullptr;
  void* batchContext_ = nullptr;
  ProbesNotAskingFn notAsking_ = nullptr;
  ProbeNotAskingTextFn notAskingText_ = nullptr;
  void* notAskingContext_ = nullptr;

  // Collector contexts and the registry (declaration order of the table).
  SnmpPollSettings snmp_;
  CCollectorRegistry registry_;
  nv_icmp_collector_ctx_t icmp_{3, 1000, 32};
  TimeoutCollectorContext tcp_{2000};
  SqlCollectorContext sql_{4000, "", ""};
  SshCollectorOptions ssh_{8000, "", ""};
  TimeoutCollectorContext script_{10000};
  MailCollectorContext mail_;
  TimeoutCollectorContext modbus_{5000};
  TimeoutCollectorContext mqtt_{8000};
  RemoteResultsStore* push_ = nullptr;
  TimeoutCollectorContext qos_{4000};
  TimeoutCollectorContext directory_{5000};
  TimeoutCollectorContext store_{5000};
  FileCollectorContext file_;
  SourceResolver composite_;
  TimeoutCollectorContext sip_{5000};
  TimeoutCollectorContext opcua_{5000};
  TimeoutCollectorContext prometheus_{5000};
  TimeoutCollectorContext domain_{5000};
  TimeoutCollectorContext llm_{15000};
  // Shared with the vCenter walks' threads, which may outlive the probe.
  std::shared_ptr<VmwareCollectorContext> vmware_ = std::make_shared<VmwareCollectorContext>();
  AwsCollectorContext aws_;
  CloudCollectorContext azure_;
  CloudCollectorContext gcp_;
  TimeoutCollectorContext http_{5000};
  WmiCollectorContext wmi_;
  TimeoutCollectorContext dns_{3000};
  TimeoutCollectorContext ntp_{3000};
  int32_t wmiWaitMs_ = 10000;
  int32_t collectTimeoutMs_ = 0;

  int32_t eventNotifyCap_ = 0;
  ITelemetrySink* eventSink_ = nullptr;
  CEventStore* eventStore_ = nullptr;
  FlowStore* flowStore_ = nullptr;
  std::string eventsDbPath_;
  ReportScheduleTickFn reportTick_ = nullptr;
  ReportQueuedRunFn reportRun_ = nullptr;
  int32_t retentionDays_ = 90;
  int32_t archiveDays_ = 0;
  int64_t alertMaxAge_ = 0;
  AvailabilityState availability_;
  DiscoveryRunFn discoveryRunner_ = RunLocalDiscovery;
  VolumePercentFn volumeFigure_;

  // Published after every cycle, read by the self-monitoring collector.
  mutable std::mutex lastStatsLock_;
  PollCycleStats lastStats_;
  bool lastStatsValid_ = false;

  // Carried from cycle to cycle (poll loop thread, under the probe mutex).
  int64_t lastCycleSlot_ = 0;
  int64_t lastStillLog_ = 0;
  int64_t lastFleetLog_ = 0;
  int64_t lastLateStartLog_ = 0;
  OverrunWatch overrun_;
  int32_t previousDurationMs_ = 0;
  int64_t previousCycleEnd_ = 0;
  int32_t diskState_ = 0;
  int32_t lastWmiHandshakes_ = 0;
  bool debounceSeeded_ = false;
  // The start-up check of sensor statuses against their incidents has run
  // (it runs before the debounce is seeded, again each cycle until it could
  // read the database).
  bool incidentsReconciled_ = false;
  int64_t reconcileWarnedAt_ = 0;  // its last "[db]" line (at most one a minute)
  // The deliveries an earlier run had queued are in this run's queue.
  bool queuedBeforeRestartOffered_ = false;
  int64_t owedWarnedAt_ = 0;  // the last "[db]" line of the owed notifications
  bool backfillDone_ = false;
  PollCycleStats betweenStats_;
  int64_t capacityHoldUntil_ = 0;
  int32_t lastDue_ = 0;
  std::map<int64_t, IntervalShortState> intervalShort_;
  int64_t lastFleetEvent_ = 0;
  std::map<int64_t, int64_t> heldWarnings_;
  SessionStats sessions_;
  WmiDiagMemory wmiDiag_;
  SustainMap debounce_;
  CanaryState canary_;
  MonitorJudgingState judging_;
  WatchSpanState watchBeat_;

  mutable std::mutex canaryLock_;
  int32_t hostOffline_ = 0;
  int64_t hostBackOnlineAt_ = 0;
  bool notificationsOn_ = true;
};
