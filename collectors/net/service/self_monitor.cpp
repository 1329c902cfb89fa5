// The "self" collector: the figures of the service itself and the machine
// it runs on, one metric per sensor, read from the last poll cycle, the
// database, the event store, the data volumes and /proc. Not the server
// device and its sensors (inventory/), which the start-up keeps in place.
#include "collectors/net/service/self_monitor.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <sys/stat.h>

#include "collectors/net/service_collectors.h"
#include "platform/files/data_volume.h"
#include "platform/files/folder_bytes.h"
#include "platform/files/volume_root.h"
#include "platform/host/host_figures.h"
#include "platform/host/monotonic_clock.h"
#include "collect/collect_job.h"
#include "collect/settings/settings_text.h"
#include "storage/discovery_settings.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_transaction.h"
#include "telemetry/event_store.h"

namespace {

constexpr const char* kSnapTime = "selfmon_diskfull_snap_ts";
constexpr const char* kSnapFree = "selfmon_diskfull_snap_free";
constexpr const char* kSnapVolume = "selfmon_diskfull_snap_vol";
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
constexpr double kMaxDays = 3650;

struct CpuSampler {
  std::mutex lock;
  nv_cpu_times_t previous{};
  bool havePrevious = false;
};
CpuSampler& Sampler() {
  static CpuSampler sampler;
  return sampler;
}

void AddOne(std::vector<nv_reading_t>* out, double value) {
  nv_reading_t r;
  r.value = value;
  out->push_back(r);
}

int KeepText(void* user, void* row, const unsigned long* lengths, int) {
  auto* found = static_cast<std::pair<bool, std::string>*>(user);
  found->first = true;
  found->second = CDBU::ColumnText(row, lengths, 0);
  return 0;
}

struct ProbeRow {
  int64_t pbid = 0;
  std::string name;
  int64_t lastSeen = 0;
};
int KeepProbe(void* user, void* row, const unsigned long* lengths, int) {
  ProbeRow p;
  p.pbid = CDBU::ColumnInt64(row, 0);
  p.name = CDBU::ColumnText(row, lengths, 1);
  p.lastSeen = CDBU::ColumnInt64(row, 2);
  static_cast<std::vector<ProbeRow>*>(user)->push_back(p);
  return 0;
}

// The figures of the last completed cycle. The first cycle after a start
// polls these sensors before it has completed: then there is nothing to
// report yet, which is no failure of the sensor (0 without a reading, as
// for the first processor sample). Without a source of figures: -1.
int ReadPollFigure(const SelfMonitorContext& ctx, const std::string& metric, std::vector<nv_reading_t>* out) {
  SelfCycleFigures f;
  if (!ctx.cycleFigures) return -1;
  if (!ctx.cycleFigures(ctx.cycleSource, &f)) return 0;
  double v = 0;
  if (metric == "poll_due") v = f.due;
  else if (metric == "poll_ok") v = f.ok;
  else if (metric == "poll_err") v = f.err;
  else if (metric == "poll_err_pct") v = f.due < 1 ? 0.0 : f.err * 100.0 / f.due;
  else if (metric == "poll_samples") v = f.samples;
  else if (metric == "poll_cycle_s") v = f.duration_ms / 1000.0;
  else if (metric == "poll_spacing_s") v = f.spacing_s;
  else if (metric == "poll_collect_s") v = f.collect_ms / 1000.0;
  else if (metric == "poll_late_s") v = f.late_s;
  else if (metric == "collect_timeouts") v = f.collect_timeouts;
  else v = f.late_rows;  // "poll_late_rows"
  AddOne(out, v);
  return 0;
}

bool IsPollFigure(const std::string& m) {
  for (const char* name : {"poll_due", "poll_ok", "poll_err", "poll_err_pct", "poll_samples", "poll_cycle_s",
                           "poll_spacing_s", "poll_collect_s", "poll_late_s", "collect_timeouts", "poll_late_rows"})
    if (m == name) return true;
  return false;
}

int ProbeSilence(CDBU* db, int64_t now, std::vector<nv_reading_t>* out) {
  if (!db) return -1;
  static const char kSql[] =
      "SELECT pbid, pbname, COALESCE(last_seen_at,0) FROM nrvn_s_probe WHERE is_local = 0 AND status != 'revoked' "
      "AND status != 'disabled' ORDER BY pbname";
  std::vector<ProbeRow> rows;
  if (db->Select(kSql, sizeof kSql - 1, KeepProbe, &rows) < 0) return -1;
  if (rows.empty()) {
    AddOne(out, 0);
    return 0;
  }
  for (const ProbeRow& p : rows) {
    nv_reading_t r;
    r.instance = std::to_string(p.pbid);
    r.label = p.name.empty() ? r.instance : p.name;
    if (p.lastSeen <= 0) r.value = now / 60.0;
    else if (p.lastSeen >= now) r.value = 0;
    else r.value = (now - p.lastSeen) / 60.0;
    out->push_back(r);
  }
  return 0;
}

// Used percent of the volume holding path; no reading when it cannot be had.
void VolumePercent(const std::string& path, std::vector<nv_reading_t>* out) {
  uint64_t freeBytes = 0, total = 0;
  if (path.empty() || VolumeSpace(path.c_str(), &freeBytes, &total) != 0 || total == 0) return;
  AddOne(out, static_cast<double>(total - freeBytes) * 100.0 / static_cast<double>(total));
}

bool ParseInt64(const std::string& text, int64_t* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str()) return false;
  *out = v;
  return true;
}
bool ParseUint64(const std::string& text, uint64_t* out) {
  if (text.empty() || text[0] == '-') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = strtoull(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str()) return false;
  *out = v;
  return true;
}

// Days until the time-series volume is full, against a baseline kept in the
// application state; 0 in every case, a reading only once a trend exists.
int DiskDaysFull(const SelfMonitorContext& ctx, int64_t now, std::vector<nv_reading_t>* out) {
  if (!ctx.db || ctx.tsdbFolder.empty()) return 0;
  uint64_t freeBytes = 0, total = 0;
  if (VolumeSpace(ctx.tsdbFolder.c_str(), &freeBytes, &total) != 0 || total == 0) return 0;
  const std::string volume = VolumeRootOf(ctx.tsdbFolder);
  std::string timeText, freeText, storedVolume;
  if (AppStateGet(ctx.db, kSnapTime, &timeText) < 0 || AppStateGet(ctx.db, kSnapFree, &freeText) < 0 ||
      AppStateGet(ctx.db, kSnapVolume, &storedVolume) < 0)
    return 0;
  int64_t baseline = 0;
  uint64_t baselineFree = 0;
  if (!ParseInt64(timeText, &baseline) || !ParseUint64(freeText, &baselineFree)) {
    SaveDiskSnapshot(volume, ctx.db, now, freeBytes);
    return 0;
  }
  const int64_t elapsed = now - baseline;
  if (!storedVolume.empty() && !volume.empty() && storedVolume != volume) {
    SaveDiskSnapshot(volume, ctx.db, now, freeBytes);
    return 0;
  }
  if (storedVolume.empty() && !volume.empty()) AppStateSet(kSnapVolume, ctx.db, volume);
  if (elapsed <= 0) {
    SaveDiskSnapshot(volume, ctx.db, now, freeBytes);
    return 0;
  }
  if (freeBytes >= baselineFree) {
    AddOne(out, kMaxDays);
    SaveDiskSnapshot(volume, ctx.db, now, freeBytes);
    return 0;
  }
  if (elapsed < 3600) return 0;
  const double rate = static_cast<double>(baselineFree - freeBytes) / static_cast<double>(elapsed);
  double days = static_cast<double>(freeBytes) / rate / 86400.0;
  if (!(days >= 0)) days = 0;
  if (days > kMaxDays) days = kMaxDays;
  AddOne(out, days);
  if (elapsed >= 86400) SaveDiskSnapshot(volume, ctx.db, now, freeBytes);
  return 0;
}

int DbLatency(CDBU* db, std::vector<nv_reading_t>* out) {
  if (!db) return -1;
  const uint64_t start = MonotonicMs();
  std::pair<bool, std::string> row;
  if (db->Select("SELECT 1", -1, KeepText, &row) < 0) return -1;
  const uint64_t end = MonotonicMs();
  AddOne(out, end > start ? static_cast<double>(end - start) : 0.0);
  return 0;
}

}  // namespace

bool CpuPercent(double* out) {
  nv_cpu_times_t now{};
  CpuSampler& s = Sampler();
  std::lock_guard<std::mutex> lock(s.lock);
  if (ReadCpuTimes(&now) != 0) return false;
  const bool had = s.havePrevious;
  const nv_cpu_times_t before = s.previous;
  s.previous = now;
  s.havePrevious = true;
  if (!had || now.total <= before.total) return false;
  const double total = static_cast<double>(now.total - before.total);
  const double idle = now.idle >= before.idle ? static_cast<double>(now.idle - before.idle) : 0.0;
  double busy = (total - idle) * 100.0 / total;
  if (busy < 0) busy = 0;
  if (busy > 100) busy = 100;
  if (out) *out = busy;
  return true;
}

void ResetCpuSampler() {
  CpuSampler& s = Sampler();
  std::lock_guard<std::mutex> lock(s.lock);
  s.havePrevious = false;
}

bool MemoryPercent(double* out) {
  uint64_t total = 0, available = 0;
  if (ReadMemoryFigures(&total, &available) != 0 || total == 0) return false;
  const uint64_t used = available < total ? total - available : 0;
  if (out) *out = static_cast<double>(used) * 100.0 / static_cast<double>(total);
  return true;
}

bool WorkingSetBytes(uint64_t* out) { return ReadWorkingSetBytes(out) == 0; }

int AppStateGet(CDBU* db, const char* key, std::string* value) {
  if (value) value->clear();
  if (!db || !key) return -1;
  static const char kSql[] = "SELECT v FROM nrvn_s_appstate WHERE k=?";
  CDBUBindList values;
  values.AddText(key);
  std::pair<bool, std::string> row;
  if (db->SelectBound(kSql, sizeof kSql - 1, &values, KeepText, &row) < 0) return -1;
  if (!row.first) return 0;
  if (value) *value = row.second;
  return 1;
}

int AppStateSet(const char* key, CDBU* db, const std::string& value) {
  if (!db || !key) return -1;
  return AppStateSetText(key, db, value) == 0 ? 0 : -1;
}

int64_t CountActiveAlerts(CDBU* db) {
  int64_t n = 0;
  if (!db || CDBU::SelectFirstInt64(db, "SELECT COUNT(*) FROM nrvn_s_alert WHERE state = 'active'", &n) < 0)
    return -1;
  return n < 0 ? 0 : n;
}

void SaveDiskSnapshot(const std::string& volume, CDBU* db, int64_t now, uint64_t freeBytes) {
  if (!db) return;
  char timeText[32], freeText[32];
  snprintf(timeText, sizeof timeText, "%lld", static_cast<long long>(now));
  snprintf(freeText, sizeof freeText, "%llu", static_cast<unsigned long long>(freeBytes));
  const std::pair<const char*, std::string> steps[] = {
      {kSnapTime, timeText}, {kSnapFree, freeText}, {kSnapVolume, volume}};
  const char* names[] = {"the baseline time", "the baseline free space", "the baseline volume"};
  CDBUTransaction tx(db);
  if (tx.Begin() < 0) return;
  for (size_t i = 0; i < 3; ++i) {
    CDBUBindList update;
    update.AddText(steps[i].second.data(), static_cast<int32_t>(steps[i].second.size()));
    update.AddText(steps[i].first);
    const int changed = tx.UpdatePrepared("UPDATE nrvn_s_appstate SET v=? WHERE k=?", &update, names[i]);
    if (changed < 0) return;  // the guard rolls back
    if (changed > 0) continue;
    CDBUBindList insert;
    insert.AddText(steps[i].first);
    insert.AddText(steps[i].second.data(), static_cast<int32_t>(steps[i].second.size()));
    if (tx.InsertPrepared("INSERT INTO nrvn_s_appstate (k, v) VALUES (?, ?)", &insert, nullptr, names[i]) < 0)
      return;
  }
  tx.Commit();
}

int SelfMonitor(void* context, const CollectJob& job, std::vector<nv_reading_t>* out) {
  if (!out) return -1;
  out->clear();
  auto* ctx = static_cast<SelfMonitorContext*>(context);
  if (job.method != "self" || !ctx) return -1;
  const std::string metric = SettingGet(job.cfg, "metric", "");
  if (metric.empty()) return -1;
  const int64_t now = static_cast<int64_t>(time(nullptr));

  if (IsPollFigure(metric)) return ReadPollFigure(*ctx, metric, out);
  if (metric == "probe_silence") return ProbeSilence(ctx->db, now, out);
  if (metric == "alerts_active") {
    const int64_t n = ctx->db ? CountActiveAlerts(ctx->db) : -1;
    if (n < 0) return -1;
    AddOne(out, static_cast<double>(n));
    return 0;
  }
  if (metric == "event_rate") {
    if (!ctx->events) return -1;
    int32_t window = SettingGetInt(job.cfg, "window", 300);
    if (window < 1) window = 300;
    const int64_t n = ctx->events->CountEvents(now - window, -1, 7, 0, "", "");
    if (n < 0) return -1;
    AddOne(out, static_cast<double>(n));
    return 0;
  }
  if (metric == "events_dropped") {
    if (!ctx->events) return -1;
    AddOne(out, static_cast<double>(ctx->events->Dropped()));
    return 0;
  }
  if (metric == "disk_pct" || metric == "db_disk_pct" || metric == "log_disk_pct") {
    VolumePercent(metric == "disk_pct" ? ctx->tsdbFolder : metric == "db_disk_pct" ? ctx->databaseFile : ctx->logFolder,
                  out);
    return 0;
  }
  if (metric == "mem_pct") {
    double v = 0;
    if (MemoryPercent(&v)) AddOne(out, v);
    return 0;
  }
  if (metric == "cpu_pct") {
    double v = 0;
    if (CpuPercent(&v)) AddOne(out, v);
    return 0;
  }
  if (metric == "ws_mb") {
    uint64_t bytes = 0;
    if (WorkingSetBytes(&bytes)) AddOne(out, static_cast<double>(bytes) / (1024.0 * 1024.0));
    return 0;
  }
  if (metric == "tsdb_gb") {
    uint64_t bytes = 0;
    if (FolderBytes(ctx->tsdbFolder, &bytes)) AddOne(out, static_cast<double>(bytes) / kGiB);
    return 0;
  }
  if (metric == "db_gb") {
    struct stat st = {};
    if (!ctx->databaseFile.empty() && stat(ctx->databaseFile.c_str(), &st) == 0)
      AddOne(out, static_cast<double>(st.st_size) / kGiB);
    return 0;
  }
  if (metric == "disk_days_full") return DiskDaysFull(*ctx, now, out);
  if (metric == "db_latency_ms") return DbLatency(ctx->db, out);
  return -1;
}
