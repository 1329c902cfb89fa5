#include "probes/central/routing/probe_routing.h"

#include <algorithm>
#include <ctime>
#include <set>
#include <string_view>

#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/remote/remote_results_store.h"
#include "probes/central/routing/remote_judging.h"
#include "service/log/log.h"
#include "storage/dbu/dbu.h"

namespace {

constexpr std::string_view kCentralOnlyMethods[] = {"events", "self", "flow", "expr", "probehealth", "push", "composite"};

bool CentralOnly(const std::string& method) {
  const std::string_view m(method);
  for (const std::string_view central : kCentralOnlyMethods)
    if (m == central) return true;
  return false;
}

int64_t WallClock() { return static_cast<int64_t>(time(nullptr)); }

int ReadProbeStateRow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 7) return 0;
  ProbeStateEntry e;
  const int64_t pbid = CDBU::ColumnInt64(row, 0);
  e.name = CDBU::ColumnText(row, lengths, 1);
  e.status = CDBU::ColumnText(row, lengths, 2);
  e.paused = static_cast<int32_t>(CDBU::ColumnInt64(row, 3));
  e.last_seen_at = CDBU::ColumnInt64(row, 4);
  e.running_config_version = CDBU::ColumnInt64(row, 5);
  e.desired_config_version = CDBU::ColumnInt64(row, 6);
  (*static_cast<ProbeStateMap*>(user))[pbid] = std::move(e);
  return 0;
}

int ReadOwnerRow(void* user, void* row, const unsigned long*, int columns) {
  if (columns < 2) return 0;
  auto* owners = static_cast<std::unordered_map<int64_t, int64_t>*>(user);
  const auto it = owners->find(CDBU::ColumnInt64(row, 0));
  if (it != owners->end()) it->second = CDBU::ColumnInt64(row, 1);
  return 0;
}

// Set once: a plain read first, so that the pool's workers do not write the
// shared line on every call.
void NoteRoutingSince(ProbeRoutingContext* c, int64_t now) {
  if (c->routing_since.load(std::memory_order_relaxed) != 0) return;
  int64_t zero = 0;
  c->routing_since.compare_exchange_strong(zero, now);
}

// A copy of the published snapshot to change and publish again (under the
// context mutex).
std::shared_ptr<RoutingSnapshot> CopyOfSnapshot(const ProbeRoutingContext* c) {
  const auto current = c->Snapshot();
  return current ? std::make_shared<RoutingSnapshot>(*current) : std::make_shared<RoutingSnapshot>();
}

void PublishNotJudged(const std::string& reason, std::vector<nv_timed_readings_t>* earlier = nullptr) {
  CollectNote note;
  note.code = CollectNote::kNotJudged;
  note.reason = reason;
  if (earlier) note.earlier.swap(*earlier);
  note.Publish();
}

// Everything the store holds of the job's sensor at place, for the series
// only (the place's probe was deleted after it shipped them): the readings
// in time order.
std::vector<nv_timed_readings_t> TakeForTheSeries(ProbeRoutingContext* c, const CollectJob& job, int64_t place,
                                                  int64_t now) {
  RemoteTakeExtras extras;
  extras.interval_s = job.interval_s;
  std::vector<nv_reading_t> judged;
  int64_t last = 0;
  std::string scratch;
  if (c->store->TakeNext(place, job.did, JobRemoteKey(job, &scratch), now, &judged, &last, RemoteMaxAge(c, job),
                         nullptr, nullptr, nullptr, 0, &extras) == 0 &&
      !judged.empty()) {
    nv_timed_readings_t newest;
    newest.time = last;
    newest.readings = std::move(judged);
    extras.earlier.push_back(std::move(newest));
  }
  return std::move(extras.earlier);
}

// The probes read, merged and published as RefreshRouting does; false when
// the query failed (the previous state stays).
bool RefreshProbeStates(ProbeRoutingContext* c, int64_t now) {
  ProbeStateMap fresh;
  const bool read = !c->db || ReadProbeStates(c->db, &fresh) == 0;
  std::lock_guard<std::mutex> lock(c->mutex);
  auto next = CopyOfSnapshot(c);
  if (!read) {
    if (next->probes_read_at == 0) next->probes_unreadable = 1;
    LogPrintf("[db] remote-probe routing: the probes' state could not be read -- the previous state is kept this "
              "cycle\n");
  } else {
    MergeProbeStates(c, next.get(), &fresh, now);
    next->probes = std::move(fresh);
    next->probes_read_at = now;
    next->probes_unreadable = 0;
  }
  c->Publish(std::move(next));
  return read;
}

}  // namespace

ProbeRoutingContext::ProbeRoutingContext(RemoteResultsStore* s, CDBU* d, int64_t localPbid)
    : store(s), db(d), local_pbid(localPbid) {
  Publish(std::make_shared<RoutingSnapshot>());
}

namespace {

std::atomic<uint64_t> g_snapshotNumber{0};

struct ThreadView {
  const ProbeRoutingContext* context = nullptr;
  uint64_t generation = 0;
  std::shared_ptr<const RoutingSnapshot> snapshot;
};
thread_local ThreadView t_view;

}  // namespace

// Neighbouring ids (a cycle's jobs come in device order) land in
// neighbouring slots; the high bits folded in spread ids that differ only
// above the table's size.
size_t OwnerIndex::Slot(int64_t did) const {
  const uint64_t u = static_cast<uint64_t>(did);
  return (u ^ (u >> shift_) ^ (u >> (shift_ < 32 ? 2 * shift_ : 63))) & mask_;
}

void OwnerIndex::Build(const std::unordered_map<int64_t, int64_t>& owners) {
  size_t size = 16;
  shift_ = 4;
  while (size < 2 * owners.size()) {
    size *= 2;
    ++shift_;
  }
  slots_.assign(size, {kEmpty, 0});
  mask_ = size - 1;
  for (const auto& [did, owner] : owners) {
    if (did == kEmpty) continue;  // never a device id; its lookups read the database
    size_t i = Slot(did);
    while (slots_[i].first != kEmpty) i = (i + 1) & mask_;
    slots_[i] = {did, owner};
  }
}

bool OwnerIndex::Find(int64_t did, int64_t* owner) const {
  if (slots_.empty() || did == kEmpty) return false;
  size_t i = Slot(did);
  while (true) {
    const auto& slot = slots_[i];
    if (slot.first == did) {
      *owner = slot.second;
      return true;
    }
    if (slot.first == kEmpty) return false;
    i = (i + 1) & mask_;
  }
}

bool RoutingSnapshot::HasProbe(int64_t pbid) const {
  if (!probe_flags.empty() || probe_ids.empty())
    return pbid >= 0 && static_cast<size_t>(pbid) < probe_flags.size() && probe_flags[static_cast<size_t>(pbid)];
  return std::binary_search(probe_ids.begin(), probe_ids.end(), pbid);
}

void ProbeRoutingContext::Publish(std::shared_ptr<RoutingSnapshot> next) {
  if (next) {
    next->owner_index.Build(next->owners);
    next->probe_ids.clear();
    next->probe_ids.reserve(next->probes.size());
    for (const auto& entry : next->probes) next->probe_ids.push_back(entry.first);
    next->probe_flags.clear();
    if (!next->probe_ids.empty() && next->probe_ids.front() >= 0 &&
        next->probe_ids.back() < RoutingSnapshot::kFlagIds) {
      next->probe_flags.assign(static_cast<size_t>(next->probe_ids.back()) + 1, 0);
      for (int64_t pbid : next->probe_ids) next->probe_flags[static_cast<size_t>(pbid)] = 1;
    }
  }
  snapshot.store(std::move(next), std::memory_order_release);
  generation.store(g_snapshotNumber.fetch_add(1) + 1, std::memory_order_release);
}

const RoutingSnapshot& ProbeRoutingContext::View() const {
  const uint64_t g = generation.load(std::memory_order_acquire);
  if (t_view.context != this || t_view.generation != g || !t_view.snapshot) {
    t_view.snapshot = snapshot.load(std::memory_order_acquire);
    t_view.context = this;
    t_view.generation = g;
  }
  return *t_view.snapshot;
}

int64_t ProbeRoutingContext::Now() const { return clock ? clock() : WallClock(); }

bool CanAddVantage(const std::string& method, int64_t pbid, int64_t place) {
  if (pbid <= 0 || pbid == place) return false;
  return !CentralOnly(method);
}

bool MethodRunsRemotely(const ProbeRoutingContext* c, const std::string& method) {
  const int64_t local = c ? c->local_pbid : 1;
  const int64_t other = local > 0 ? local + 1 : 2;
  return CanAddVantage(method, other, local);
}

int64_t RoutingRetentionS(const ProbeRoutingContext* c) {
  (void)c;
  return RemoteResultsStore::kRetentionS;
}

int ReadProbeStates(CDBU* db, ProbeStateMap* out) {
  out->clear();
  static const char kSql[] =
      "SELECT pbid, COALESCE(pbname,''), COALESCE(status,''), COALESCE(paused,0), COALESCE(last_seen_at,0), "
      "COALESCE(running_config_version,0), COALESCE(desired_config_version,0) FROM nrvn_s_probe";
  if (db->Select(kSql, static_cast<int32_t>(sizeof kSql - 1), ReadProbeStateRow, out) < 0) {
    out->clear();
    return -1;
  }
  return 0;
}

void MergeProbeStates(const ProbeRoutingContext* c, const RoutingSnapshot* previous, ProbeStateMap* fresh,
                      int64_t now) {
  const bool hadState = previous && previous->probes_read_at > 0;
  const int64_t retention = RoutingRetentionS(c);
  for (auto& [pbid, e] : *fresh) {
    const ProbeStateEntry* prev = nullptr;
    if (previous) {
      const auto it = previous->probes.find(pbid);
      if (it != previous->probes.end()) prev = &it->second;
    }
    if (!prev)
      e.plan_given_at = hadState ? now : 0;
    else if (prev->desired_config_version == e.desired_config_version)
      e.plan_given_at = prev->plan_given_at;
    else
      e.plan_given_at = now;
    e.reporting = e.paused == 0 && e.status != "offline" && e.status != "disabled" && e.last_seen_at > 0 &&
                          now - e.last_seen_at <= retention
                      ? 1
                      : 0;
    if (!e.reporting)
      e.reporting_since = 0;
    else if (!prev)
      e.reporting_since = hadState ? now : 0;
    else if (prev->reporting)
      e.reporting_since = prev->reporting_since;
    else
      e.reporting_since = now;
  }
}

void RefreshRouting(void* context, const std::vector<int64_t>& dids, int64_t now) {
  auto* c = static_cast<ProbeRoutingContext*>(context);
  if (!c) return;
  // A pass begins: what it takes is in the series once it has written them.
  if (c->store) c->store->AdvanceGeneration();
  if (dids.empty()) return;
  std::unordered_map<int64_t, int64_t> owners;
  owners.reserve(dids.size());
  for (int64_t did : dids) owners.emplace(did, 0);
  bool ownersRead = true;
  if (c->db) {
    // Distinct ids ascending, at most kOwnerChunk to a statement.
    const std::set<int64_t> distinct(dids.begin(), dids.end());
    auto it = distinct.begin();
    while (ownersRead && it != distinct.end()) {
      std::string sql = "SELECT did, COALESCE(monitored_by_probe_id,0) FROM nrvn_s_device WHERE did IN (";
      for (size_t n = 0; n < ProbeRoutingContext::kOwnerChunk && it != distinct.end(); ++n, ++it) {
        if (n) sql += ',';
        sql += std::to_string(*it);
      }
      sql += ')';
      if (c->db->Select(sql.c_str(), static_cast<int32_t>(sql.size()), ReadOwnerRow, &owners) < 0) ownersRead = false;
    }
  }
  ProbeStateMap fresh;
  const bool probesRead = !c->db || ReadProbeStates(c->db, &fresh) == 0;

  std::lock_guard<std::mutex> lock(c->mutex);
  const auto previous = c->Snapshot();
  auto next = std::make_shared<RoutingSnapshot>();
  if (!ownersRead) {
    for (auto& [did, owner] : owners) {
      const auto p = previous->owners.find(did);
      if (p != previous->owners.end()) {
        owner = p->second;
        continue;
      }
      const auto l = c->lazy_owners.find(did);
      owner = l != c->lazy_owners.end() ? l->second : -1;
    }
    LogPrintf("[db] remote-probe routing: the devices' owners could not be read -- the previous routing is kept "
              "this cycle\n");
  }
  next->owners = std::move(owners);
  next->owners_at = now;
  next->cycle_driven = 1;
  c->lazy_owners.clear();
  if (!probesRead) {
    next->probes = previous->probes;
    next->probes_read_at = previous->probes_read_at;
    next->probes_unreadable = previous->probes_read_at == 0 ? 1 : previous->probes_unreadable;
    LogPrintf("[db] remote-probe routing: the probes' state could not be read -- the previous state is kept this "
              "cycle\n");
  } else {
    MergeProbeStates(c, previous.get(), &fresh, now);
    next->probes = std::move(fresh);
    next->probes_read_at = now;
    next->probes_unreadable = 0;
  }
  c->Publish(std::move(next));
  NoteRoutingSince(c, now);
}

int64_t DeviceOwner(void* context, int64_t did) {
  auto* c = static_cast<ProbeRoutingContext*>(context);
  if (!c) return 0;
  const int64_t now = c->Now();
  NoteRoutingSince(c, now);
  // The fresh path: the cycle's owners, without a lock.
  const RoutingSnapshot& snap = c->View();
  int64_t owner = 0;
  if (snap.cycle_driven && snap.owner_index.Find(did, &owner)) return owner;
  std::lock_guard<std::mutex> lock(c->mutex);
  if (!c->Snapshot()->cycle_driven && now - c->lazy_owners_at > c->cache_age_s) {
    c->lazy_owners.clear();
    c->lazy_owners_at = now;
  }
  const auto cached = c->lazy_owners.find(did);
  if (cached != c->lazy_owners.end()) return cached->second;
  if (!c->db) {
    c->lazy_owners[did] = 0;
    return 0;
  }
  const int rc = CDBU::SelectFirstInt64(
      c->db, "SELECT COALESCE(monitored_by_probe_id,0) FROM nrvn_s_device WHERE did=" + std::to_string(did), &owner);
  if (rc < 0) return -1;
  if (rc == 0) owner = 0;
  c->lazy_owners[did] = owner;
  return owner;
}

int64_t DeviceOwnerOrZero(void* context, int64_t did) { return context ? DeviceOwner(context, did) : 0; }

int64_t JobPlace(ProbeRoutingContext* c, const CollectJob& job) {
  if (job.vantage_pbid > 0) return job.vantage_pbid;
  return DeviceOwner(c, job.did);
}

bool LookupProbeState(ProbeRoutingContext* c, ProbeStateEntry* out, int64_t pbid, int64_t now,
                      int64_t* routingSince) {
  if (!c) return false;
  NoteRoutingSince(c, now);
  const RoutingSnapshot* snap = &c->View();
  if (!snap->cycle_driven && now - snap->probes_read_at > ProbeRoutingContext::kCacheAgeS) {
    RefreshProbeStates(c, now);
    snap = &c->View();
  }
  if (routingSince) *routingSince = c->routing_since.load();
  if (!out) return snap->HasProbe(pbid);
  const auto it = snap->probes.find(pbid);
  if (it == snap->probes.end()) return false;
  if (out) *out = it->second;
  return true;
}

namespace {

// The place of a job that the published snapshot alone decides: an owned
// device of a probe whose row is there, for a method a probe may run. False
// when RouteCollect's full path must decide (an added vantage, an owner not
// among the cycle's owners, this server, a method only this server runs, a
// probe row missing).
bool SnapshotRemotePlace(const ProbeRoutingContext* c, const RoutingSnapshot& snap, const CollectJob& job,
                         int64_t* place) {
  if (!snap.cycle_driven || job.vantage_pbid > 0) return false;
  int64_t owner = 0;
  if (!snap.owner_index.Find(job.did, &owner) || owner <= 0 || owner == c->local_pbid) return false;
  if (CentralOnly(job.method) || !snap.HasProbe(owner)) return false;
  *place = owner;
  return true;
}

// Takes the sensor's next outcome from the store and judges it: the rest of
// RouteCollect once the place is a reporting probe's. With freshNote given,
// a fresh reading's note (only its duration) is written there and nothing
// is published; *published says whether a note was published instead.
int TakeRemoteOutcome(ProbeRoutingContext* c, const CollectJob& job, int64_t place, int64_t now,
                      std::vector<nv_reading_t>* readings, CollectNote* freshNote = nullptr,
                      bool* published = nullptr, uint64_t codeHash = 0) {
  const int64_t maxAge = RemoteMaxAge(c, job);
  int64_t last = 0, elapsed = -1;
  RemoteSensorState state;
  std::vector<RemoteInstanceState> instances;
  // Scratch of this thread, kept between calls: no allocation per take.
  thread_local RemoteTakeExtras extras;
  thread_local std::string scratch;
  extras.interval_s = job.interval_s;
  const int rc = c->store->TakeNext(place, job.did, JobRemoteKey(job, &scratch), now, readings, &last, maxAge, &state,
                                    &elapsed, &instances, codeHash, &extras);
  const bool plain = extras.earlier.empty() && extras.restored == 0;
  if (rc == 0 && instances.empty() && plain) {
    if (freshNote) {
      freshNote->Reset();
      if (elapsed > 0) {
        freshNote->reported_ms = elapsed;
        freshNote->remote = 1;
      }
      freshNote->sample_time = last;
      if (published) *published = false;
    } else {
      PublishRemoteDuration(elapsed > 0 ? elapsed : -1, last);
    }
    return 0;
  }
  if (published) {
    // The judging below publishes its note; none of an earlier job stays.
    *published = true;
    ClearCollectNote();
  }
  int result = 0;
  if (rc == 0) {
    CollectNote note;
    if (elapsed > 0) note.reported_ms = elapsed;
    note.sample_time = last;
    AddInstanceNotes(c, instances, place, now, &note);
    note.Publish();
  } else if (rc == 2) {
    result = JudgeFromSensorState(c, job, place, now, state, readings);
  } else {
    result = JudgeStaleRemoteSensor(c, job.code, place, now, last, maxAge, c->store->BatchFlagSince(place));
  }
  // The readings before the judged ones go into the series at their times,
  // whatever the judging gave.
  if (!plain) {
    CollectNote note;
    TakeCollectNote(&note);
    note.earlier.swap(extras.earlier);
    note.restored = extras.restored;
    note.Publish();
  }
  return result;
}

}  // namespace

int RouteCollect(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings) {
  auto* c = static_cast<ProbeRoutingContext*>(context);
  if (!c || !readings) return -1;
  int64_t place = 0;
  if (c->store && SnapshotRemotePlace(c, c->View(), job, &place)) {
    const int64_t now = c->Now();
    NoteRoutingSince(c, now);
    return TakeRemoteOutcome(c, job, place, now, readings);
  }
  place = JobPlace(c, job);
  if (place == -1) {
    if (MethodRunsRemotely(c, job.method)) {
      PublishNotJudged("Not judged: the device's probe assignment could not be read from the database");
      return -3;
    }
    place = 0;
  }
  if (!CanAddVantage(job.method, place, c->local_pbid)) {
    if (!c->previous) return -1;
    return c->previous(c->previous_context, job, readings);
  }
  if (!c->store) return -1;
  const int64_t now = c->Now();
  if (job.primary_dpid > 0 && job.vantage_pbid > 0 && job.vantage_pbid == DeviceOwner(c, job.did)) {
    PublishNotJudged("Not judged: probe #" + std::to_string(job.vantage_pbid) +
                     " now monitors the whole device and runs its own sensor; this added vantage is stopped until "
                     "it is removed");
    return -3;
  }
  // A place whose probe row is gone, for an added vantage as for an owned
  // device: nothing will ship for it again.
  if (!LookupProbeState(c, nullptr, place, now, nullptr) && !c->View().probes_unreadable) {
    // What it shipped before it was deleted still goes into the series.
    std::vector<nv_timed_readings_t> shipped = TakeForTheSeries(c, job, place, now);
    if (job.vantage_pbid > 0)
      PublishNotJudged("Not judged: probe #" + std::to_string(place) +
                           " was deleted; this added vantage is kept and stopped until it is removed",
                       &shipped);
    else
      PublishNotJudged("Not judged: probe #" + std::to_string(place) + " was deleted; reassign the device", &shipped);
    return -3;
  }
  return TakeRemoteOutcome(c, job, place, now, readings);
}

namespace {

// A group whose every job the snapshot routes to a probe: each taken as
// RouteCollect takes it, with one clock read for the group, each key's
// index slot fetched 2 * kAhead keys and its entry kAhead keys before its
// take (a group shorter than that has all fetched before the first take).
// 0 when a job of the group is not such a job (nothing is taken then).
int TakeRemoteGroup(ProbeRoutingContext* c, std::vector<BatchCollectEntry>* entries, BatchDoneFn done,
                    void* doneContext) {
  constexpr size_t kAhead = 4;
  const size_t n = entries->size();
  for (const BatchCollectEntry& e : *entries) {
    if (!e.job) return 0;
    __builtin_prefetch(e.job);
    __builtin_prefetch(reinterpret_cast<const char*>(e.job) + 64);
  }
  // A device's lane rarely holds more than a few dozen sensors: on the
  // stack then (no per-thread block, no allocation).
  constexpr size_t kOnStack = 32;
  int64_t placesHere[kOnStack];
  uint64_t hashesHere[kOnStack];
  std::vector<int64_t> placesMore;
  std::vector<uint64_t> hashesMore;
  if (n > kOnStack) {
    placesMore.resize(n);
    hashesMore.resize(n);
  }
  int64_t* places = n > kOnStack ? placesMore.data() : placesHere;
  uint64_t* hashes = n > kOnStack ? hashesMore.data() : hashesHere;
  {
    const RoutingSnapshot& snap = c->View();
    for (size_t i = 0; i < n; ++i)
      if (!SnapshotRemotePlace(c, snap, *(*entries)[i].job, &places[i])) return 0;
  }
  const int64_t now = c->Now();
  NoteRoutingSince(c, now);
  RemoteResultsStore* store = c->store;
  std::string scratch;
  for (size_t step = 0; step < n + 2 * kAhead; ++step) {
    if (step < n) {
      const CollectJob& job = *(*entries)[step].job;
      hashes[step] = RemoteResultsStore::CodeHash(JobRemoteKey(job, &scratch));
      store->FetchAhead(places[step], job.did, hashes[step]);
    }
    if (step >= kAhead && step - kAhead < n) {
      const size_t i = step - kAhead;
      store->FetchEntryAhead(places[i], (*entries)[i].job->did, hashes[i]);
    }
    if (step < 2 * kAhead || step - 2 * kAhead >= n) continue;
    const size_t i = step - 2 * kAhead;
    BatchCollectEntry& e = (*entries)[i];
    e.readings.clear();
    bool published = false;
    e.result = TakeRemoteOutcome(c, *e.job, places[i], now, &e.readings, &e.note, &published, hashes[i]);
    if (published) TakeCollectNote(&e.note);
    e.done = true;
    done(doneContext, static_cast<int>(i));
  }
  return static_cast<int>(n);
}

}  // namespace

int RouteBatchCollect(void* context, std::vector<BatchCollectEntry>* entries, BatchDoneFn done, void* doneContext) {
  auto* c = static_cast<ProbeRoutingContext*>(context);
  if (!c || !entries || entries->size() < 2) return 0;
  if (done && c->store) {
    const int taken = TakeRemoteGroup(c, entries, done, doneContext);
    if (taken > 0) return taken;
  }
  if (c->previous != RunCollector || !c->previous_context) return 0;
  for (const BatchCollectEntry& e : *entries) {
    if (!e.job) return 0;
    const int64_t place = JobPlace(c, *e.job);
    if (place == -1) {
      if (MethodRunsRemotely(c, e.job->method)) return 0;
      continue;
    }
    if (CanAddVantage(e.job->method, place, c->local_pbid)) return 0;
  }
  return RunBatchCollector(c->previous_context, entries, done, doneContext);
}
