// Where each due sensor is collected: here through the engine's own
// dispatch, or on a remote probe whose shipped outcome is taken from the
// remote results store and judged (routing/remote_judging.h). The routing
// context keeps the devices' owners and the probes' state, refilled once per
// poll cycle by RefreshRouting and published as one immutable snapshot, so
// that RouteCollect on the pool's workers reads them without a lock. Not the
// judging texts and not the vantage rows (vantages/).
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "collect/batch_collect_entry.h"
#include "collect/collector_registry.h"

class CDBU;
class RemoteResultsStore;
struct CollectJob;

struct ProbeStateEntry {
  std::string name;
  std::string status;
  int64_t last_seen_at = 0;
  int32_t paused = 0;
  int32_t reporting = 0;
  int64_t reporting_since = 0;
  int64_t running_config_version = 0;
  int64_t desired_config_version = 0;
  int64_t plan_given_at = 0;
};
using ProbeStateMap = std::map<int64_t, ProbeStateEntry>;

// Per probe: the sensors found not asked since the last announcement pass.
struct NotAskingTally {
  int64_t first_seen = 0;
  int64_t last_touched = 0;
  int32_t count = 0;
  std::string example;
  int64_t example_last_report = 0;
  std::string lag;
  int32_t reported = 0;
  int32_t previous_count = 0;
};

// The owners as one flat open-addressed table: a lookup of the fresh path
// reads one slot line instead of a bucket and a node.
class OwnerIndex {
 public:
  void Build(const std::unordered_map<int64_t, int64_t>& owners);
  // The owner of did, or false when it is not held.
  bool Find(int64_t did, int64_t* owner) const;

 private:
  static constexpr int64_t kEmpty = INT64_MIN;
  size_t Slot(int64_t did) const;
  std::vector<std::pair<int64_t, int64_t>> slots_;
  size_t mask_ = 0;
  int shift_ = 4;
};

// What one refresh read: replaced as a whole, never changed once published.
struct RoutingSnapshot {
  std::unordered_map<int64_t, int64_t> owners;  // did -> owning pbid (0 none, -1 unreadable)
  int64_t owners_at = 0;
  int32_t cycle_driven = 0;
  ProbeStateMap probes;
  int64_t probes_read_at = 0;  // 0 never
  int32_t probes_unreadable = 0;
  // Built by Publish from owners and probes, for the readers.
  OwnerIndex owner_index;
  std::vector<int64_t> probe_ids;     // ascending
  std::vector<uint8_t> probe_flags;   // by pbid, when every id is below kFlagIds
  static constexpr int64_t kFlagIds = 1 << 16;
  bool HasProbe(int64_t pbid) const;
};

struct ProbeRoutingContext {
  static constexpr int32_t kCacheAgeS = 60;
  static constexpr size_t kOwnerChunk = 1000;

  ProbeRoutingContext(RemoteResultsStore* store, CDBU* db, int64_t localPbid);

  CollectDispatchFn previous = nullptr;
  void* previous_context = nullptr;
  RemoteResultsStore* store = nullptr;
  CDBU* db = nullptr;
  int64_t local_pbid = 1;
  int32_t cache_age_s = kCacheAgeS;
  // The clock of the routing and judging (tests fix it).
  int64_t (*clock)() = nullptr;

  // Guards the lazy owner cache, the tallies and every snapshot swap.
  std::mutex mutex;
  std::unordered_map<int64_t, int64_t> lazy_owners;  // before the cycle drives the cache
  int64_t lazy_owners_at = 0;
  std::map<int64_t, NotAskingTally> tallies;
  std::atomic<int64_t> routing_since{0};
  std::atomic<std::shared_ptr<const RoutingSnapshot>> snapshot;
  // Which snapshot is published: a number of the whole process, raised by
  // every Publish, so that a thread's cached view is of this context's
  // current snapshot exactly when the numbers match.
  std::atomic<uint64_t> generation{0};

  int64_t Now() const;
  std::shared_ptr<const RoutingSnapshot> Snapshot() const { return snapshot.load(std::memory_order_acquire); }
  // Builds next's lookup indexes and makes it the published snapshot.
  void Publish(std::shared_ptr<RoutingSnapshot> next);
  // The published snapshot as this thread last saw it, checked by one
  // atomic read: the pool's workers share no reference count. Valid until
  // the thread's next View.
  const RoutingSnapshot& View() const;
};

// The collect dispatch: 0 readings, -1 failed, -3 not judged (with the
// published note).
int RouteCollect(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings);
// The batch entry for a group of two or more: a group whose every job is an
// owned device's sensor on a reporting probe is taken from the store here
// (each job as RouteCollect takes it, with the store's entries fetched
// ahead); a group whose every job is collected here goes to the collector
// registry's batch collector; else 0 (no batch).
int RouteBatchCollect(void* context, std::vector<BatchCollectEntry>* entries, BatchDoneFn done, void* doneContext);
// Refills the owners of the listed devices and the probes' state (the
// cycle's device hook).
void RefreshRouting(void* context, const std::vector<int64_t>& dids, int64_t now);
// The owning probe of did: 0 none, -1 unreadable.
int64_t DeviceOwner(void* context, int64_t did);
int64_t DeviceOwnerOrZero(void* context, int64_t did);
// The job's place: its vantage when positive, else its device's owner.
int64_t JobPlace(ProbeRoutingContext* context, const CollectJob& job);
bool MethodRunsRemotely(const ProbeRoutingContext* context, const std::string& method);
// Whether a sensor of method may run on probe pbid instead of at place:
// never for pbid <= 0, for the current place, or for the methods that read
// this server's own state.
bool CanAddVantage(const std::string& method, int64_t pbid, int64_t place);
// The probe's cached state; refreshed here when no cycle drives the cache
// and it is older than 60 s.
bool LookupProbeState(ProbeRoutingContext* context, ProbeStateEntry* out, int64_t pbid, int64_t now,
                      int64_t* routingSince);
// The fresh probe map with its computed members, from the previous snapshot.
void MergeProbeStates(const ProbeRoutingContext* context, const RoutingSnapshot* previous, ProbeStateMap* fresh,
                      int64_t now);
// Reads every nrvn_s_probe row: 0, or -1 when the query failed.
int ReadProbeStates(CDBU* db, ProbeStateMap* out);
// The store's retention (900 s without a store).
int64_t RoutingRetentionS(const ProbeRoutingContext* context);
