// Gathering the home snapshot: device tally, maintenance, run-history
// coverage, incident counts and the newest incidents, attention rows, new
// devices, events; then the time-series pass (home_series.cpp).
#include "pages/home/home_snapshot.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <thread>
#include <utility>

#include "alerts/incidents/incident_texts.h"
#include "alerts/labels/incident_sensor_label.h"
#include "history/watch_spans.h"
#include "inventory/catalog/operator_texts.h"
#include "inventory/devices/builtin_devices.h"
#include "inventory/status/device_rollup.h"
#include "inventory/status/observe_status.h"
#include "pages/frame/page_routines.h"
#include "pages/settings/discovery_run_api.h"
#include "service/text/utf8_cut.h"
#include "storage/dbu/dbu.h"
#include "telemetry/availability_event.h"
#include "telemetry/event_store.h"
#include "web/access/audit_trail.h"

namespace {

using Int64Pairs = std::vector<std::pair<int64_t, int64_t>>;

// An event detail longer than this is cut to kDetailCut bytes and "...".
constexpr size_t kDetailMax = 96;
constexpr size_t kDetailCut = 93;

int32_t RowInterval(int32_t own, int32_t tick) {
  if (own > 0) return own;
  if (tick > 0) return tick;
  return 30;
}

// The reads of the gathering on this thread, in which the helpers below
// note a failed statement (a figure not read is not a zero).
thread_local CDbReadOutcome* g_gatherReads = nullptr;

// Sets g_gatherReads for one gathering.
class CGatherReadsScope {
 public:
  explicit CGatherReadsScope(CDbReadOutcome* reads) : previous_(g_gatherReads) { g_gatherReads = reads; }
  ~CGatherReadsScope() { g_gatherReads = previous_; }
  CGatherReadsScope(const CGatherReadsScope&) = delete;
  CGatherReadsScope& operator=(const CGatherReadsScope&) = delete;

 private:
  CDbReadOutcome* previous_;
};

void NoteGatherFailure(const CDBU* db) {
  if (g_gatherReads) g_gatherReads->Fail(db);
}

int64_t SingleCount(CDBU* db, const std::string& sql) {
  int64_t n = 0;
  if (CDBU::SelectFirstInt64(db, sql, &n) < 0) {
    NoteGatherFailure(db);
    return 0;
  }
  return n;
}

// The leading decimal number of a stored reading ("12.5 ms" reads 12.5):
// blanks, an optional sign, digits with an optional fraction; 0 when the
// text does not start with one.
double LeadingDecimal(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  const size_t start = i;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  const size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  size_t end = i;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i > end + 1 || end > digits) end = i;
  }
  if (end == digits || (end == digits + 1 && text[digits] == '.')) return 0;
  return strtod(text.substr(start, end - start).c_str(), nullptr);
}

int SeverityCountRowRead(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 2) return 0;
  auto* out = static_cast<std::vector<std::pair<int64_t, std::string>>*>(user);
  out->emplace_back(CDBU::ColumnInt64(row, 0), CDBU::ColumnText(row, lengths, 1));
  return 0;
}

int TextPairRowRead(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 2) return 0;
  auto* out = static_cast<std::vector<std::pair<int64_t, std::string>>*>(user);
  out->emplace_back(CDBU::ColumnInt64(row, 0), CDBU::ColumnText(row, lengths, 1));
  return 0;
}

// The open incidents by state and severity: state, severity, count.
struct OpenIncidentGroup {
  std::string state;
  std::string severity;
  int64_t count = 0;
};

int OpenIncidentGroupRowRead(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 3) return 0;
  static_cast<std::vector<OpenIncidentGroup>*>(user)->push_back(
      {CDBU::ColumnText(row, lengths, 0), CDBU::ColumnText(row, lengths, 1), CDBU::ColumnInt64(row, 2)});
  return 0;
}

// A top-level ping sensor with its newest reading, whether it has one (a
// value and a poll time, as the database compares them) and whether it is
// the loss sensor.
struct PingSensorRow {
  nv_icmp_reading_t reading;
  bool read = false;
  bool loss = false;
};

int PingSensorRowRead(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 7) return 0;
  PingSensorRow r;
  r.reading.did = CDBU::ColumnInt64(row, 0);
  r.reading.code = CDBU::ColumnText(row, lengths, 1);
  r.reading.last_value = CDBU::ColumnText(row, lengths, 2);
  r.reading.polled_at = CDBU::ColumnInt64(row, 3);
  r.reading.interval = CDBU::ColumnInt64(row, 4);
  r.read = CDBU::ColumnInt64(row, 5) != 0;
  r.loss = CDBU::ColumnInt64(row, 6) != 0;
  static_cast<std::vector<PingSensorRow>*>(user)->push_back(std::move(r));
  return 0;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

int Select(CDBU* db, const std::string& sql, querypostrowcopyfunc fn, void* user) {
  const int rc = db->Select(sql.c_str(), static_cast<int32_t>(sql.size()), fn, user);
  if (rc < 0) NoteGatherFailure(db);
  return rc;
}

// Sorted, overlapping or touching intervals merged.
std::vector<std::pair<int64_t, int64_t>> Merge(std::vector<std::pair<int64_t, int64_t>> list) {
  std::sort(list.begin(), list.end());
  std::vector<std::pair<int64_t, int64_t>> out;
  for (const auto& iv : list) {
    if (!out.empty() && iv.first <= out.back().second) out.back().second = std::max(out.back().second, iv.second);
    else out.push_back(iv);
  }
  return out;
}

int64_t Covered(const std::vector<std::pair<int64_t, int64_t>>& list, int64_t from, int64_t to) {
  int64_t sum = 0;
  for (const auto& iv : list) {
    const int64_t a = std::max(iv.first, from), b = std::min(iv.second, to);
    if (b > a) sum += b - a;
  }
  return sum;
}

int AttentionStatusRank(const std::string& status) {
  if (status == "down") return 0;
  if (status == "unreachable") return 1;
  if (status == "degraded") return 2;
  return 3;
}

bool AttentionRowLess(const nv_attention_row_t& a, const nv_attention_row_t& b) {
  const int ra = AttentionStatusRank(a.status), rb = AttentionStatusRank(b.status);
  if (ra != rb) return ra < rb;
  return a.alert_since < b.alert_since;
}

// When the device's current outage began: its newest down event of the last
// week with no up event after it; 0 when the events do not tell.
int64_t OutageStart(CEventStore* events, int64_t did, const std::string& address, int64_t now) {
  if (!events || did <= 0) return 0;
  int prior = -1;
  std::vector<EventTimelineRow> rows;
  if (events->EventTimeline(did, address, now - 7 * 86400, &prior, &rows) != 0) return 0;
  int64_t since = 0;
  for (const EventTimelineRow& r : rows) {
    if (r.down && since == 0) since = r.ts_unix;
    if (!r.down) since = 0;
  }
  return since;
}

std::string DeviceName(const DeviceStatusRow& row) {
  return row.display_name.empty() ? row.primary_address : row.display_name;
}

void RunHistoryCoverage(CDBU* db, int64_t now, nv_home_snapshot_t* s) {
  std::vector<ObservedInterval> intervals;
  int64_t since = 0;
  if (ObservedIntervals(db, &intervals, now - 86400, now, now, &since) < 0 || since <= 0) return;
  s->watch_since = since;
  std::vector<std::pair<int64_t, int64_t>> blind, observed;
  for (const ObservedInterval& iv : intervals) {
    if (iv.end <= iv.start) continue;
    (iv.kind == 1 ? blind : observed).emplace_back(iv.start, iv.end);
  }
  blind = Merge(std::move(blind));
  observed = Merge(std::move(observed));
  int64_t unobservedSum = 0, blindSum = 0;
  for (int i = 0; i < 24; ++i) {
    int64_t start = now - 86400 + 3600 * i;
    const int64_t end = std::min(start + 3600, now);
    if (since > start) start = since;
    if (end <= start) {
      s->hour_unobserved[i] = 0;
      continue;
    }
    const int64_t len = end - start;
    const int64_t seenAll = Covered(observed, start, end);
    const int64_t blindPart = Covered(blind, start, end);
    const int64_t seeing = std::min(len, std::max<int64_t>(0, seenAll - blindPart));
    s->hour_unobserved[i] = static_cast<int32_t>(len - seeing);
    unobservedSum += len - seeing;
    blindSum += blindPart;
  }
  s->unobserved_24h = unobservedSum;
  s->blind_24h = std::min(blindSum, unobservedSum);
}

void EventTypeAndTag(const TelemetryEvent& e, nv_home_event_t* out) {
  switch (e.kind) {
    case 2:
      out->type = "TRAP";
      out->tag_class = e.severity > 3 ? "t-thresh" : "t-down";
      break;
    case 3:
      out->type = "WINEVT";
      out->tag_class = e.severity > 3 ? "t-info" : "t-down";
      break;
    case 4: {
      const bool down = IsAvailabilityDownEvent(e.msgid, e.severity);
      out->type = down ? "STATE DOWN" : "STATE UP";
      out->tag_class = down ? "t-down" : "t-up";
      break;
    }
    case 5:
      out->type = "CONFIG";
      out->tag_class = "t-info";
      break;
    case 6:
      out->type = "FLOW";
      out->tag_class = e.severity > 3 ? "t-thresh" : "t-down";
      break;
    default:
      out->type = "SYSLOG";
      out->tag_class = e.severity <= 3 ? "t-down" : (e.severity == 4 ? "t-thresh" : "t-info");
  }
}

}  // namespace

bool IsCountedStatusWord(const std::string& s) {
  return s == "monitored" || s == "warning" || s == "down" || s == "degraded" || s == "unreachable";
}

void HomeSnapshotInit(nv_home_snapshot_t* snapshot) {
  if (snapshot) *snapshot = nv_home_snapshot_t();
}

bool IsReadingStale(int64_t polledAt, int32_t interval, const nv_home_snapshot_t& snapshot, int64_t now) {
  if (polledAt <= 0) return false;
  const int64_t iv = RowInterval(interval, snapshot.observe.tick);
  return now - polledAt > 3 * iv;
}

int Int64PairRowRead(void* user, void* row, const unsigned long* /*lengths*/, int columns) {
  if (columns < 2) return 0;
  static_cast<Int64Pairs*>(user)->emplace_back(CDBU::ColumnInt64(row, 0), CDBU::ColumnInt64(row, 1));
  return 0;
}

int InterfaceSpeedRowRead(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 3) return 0;
  nv_interface_speed_t r;
  r.did = CDBU::ColumnInt64(row, 0);
  r.ifname = CDBU::ColumnText(row, lengths, 1);
  r.speed_bps = CDBU::ColumnText(row, lengths, 2);
  static_cast<std::vector<nv_interface_speed_t>*>(user)->push_back(std::move(r));
  return 0;
}

int HomeIncidentRowRead(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 7) return 0;
  nv_home_incident_t inc;
  inc.aid = CDBU::ColumnInt64(row, 0);
  inc.raised_at = CDBU::ColumnInt64(row, 5);
  inc.severity = CDBU::ColumnIsNull(row, 2) ? std::string("info") : CDBU::ColumnText(row, lengths, 2);
  inc.active = CDBU::ColumnText(row, lengths, 3) == "active";
  std::string message = IncidentMessageText(CDBU::ColumnText(row, lengths, 4));
  const std::string device = CDBU::ColumnText(row, lengths, 6);
  if (columns > 14) {
    nv_incident_sensor_t sensor = IncidentSensorInit();
    ReadIncidentSensor(row, lengths, 7, &sensor);
    if (!message.empty()) message = PrefixWithLabel(IncidentSensorLabel(sensor), message);
  }
  inc.title = !message.empty() ? message : (!device.empty() ? device : std::string("Alert"));
  inc.detail = device;
  if (!device.empty() && inc.title == message && message.find(device) != std::string::npos) inc.detail.clear();
  static_cast<std::vector<nv_home_incident_t>*>(user)->push_back(std::move(inc));
  return 0;
}

int GatherHomeSnapshot(CDBU* db, CTsdbStoreSet* stores, CEventStore* events, nv_home_snapshot_t* s, int64_t now) {
  if (!s) return -1;
  if (now <= 0) now = static_cast<int64_t>(time(nullptr));
  s->generated_at = now;
  if (db) LoadObserveState(db, &s->observe, now);
  s->event_store_state = !events ? -1 : (events->IsOpen() ? 1 : 0);
  std::vector<DeviceStatusRow> rows;
  if (!db) {
    s->observing = s->observe.observing != 0;
    return -1;
  }
  if (LoadDeviceStatuses(db, &rows, false) != 0) {
    s->read.Fail(db);
    // The tally of the last known roll-up, said as of then; without one no
    // device figure is known.
    std::shared_ptr<const std::vector<DeviceStatusRow>> kept;
    if (DeviceRollupLastKnown(db, false, &kept, &s->last_known_at) != 0 || !kept) {
      s->observing = s->observe.observing != 0;
      return -1;
    }
    rows.assign(kept->begin(), kept->end());
  } else {
    // The roll-up gave its rows (kept current in memory): should a later
    // read fail, they are the last known state as of now.
    s->last_known_at = now;
  }
  CGatherReadsScope scope(&s->read);
  const std::string nowText = Int64ToText(now);
  // The devices the tally leaves out: the server's own (and its probes'),
  // which the devices page lists beside the others.
  {
    std::vector<DeviceStatusRow> all;
    if (LoadDeviceStatuses(db, &all, true) == 0 && all.size() >= rows.size()) {
      s->builtin_devices = static_cast<int32_t>(all.size() - rows.size());
      s->all_devices = static_cast<int32_t>(all.size());
    } else {
      s->builtin_devices = -1;
      s->all_devices = static_cast<int32_t>(rows.size());
    }
  }

  // Maintenance windows open now.
  Int64Pairs maint;
  Select(db,
         "SELECT did, MAX(ends_at) FROM nrvn_s_maint_window WHERE starts_at <= " + nowText + " AND ends_at >= " +
             nowText + " GROUP BY did",
         Int64PairRowRead, &maint);
  std::map<int64_t, int64_t> maintEnd(maint.begin(), maint.end());
  s->in_maintenance = static_cast<int32_t>(maintEnd.size());
  int64_t latestEnd = 0;
  for (const auto& m : maintEnd) latestEnd = std::max(latestEnd, m.second);
  if (latestEnd > 0) s->maintenance_until = FormatHourMinute(latestEnd);

  // Tally.
  std::vector<int64_t> problems;
  std::map<int64_t, const DeviceStatusRow*> byDid;
  for (const DeviceStatusRow& row : rows) {
    byDid[row.did] = &row;
    if (maintEnd.count(row.did)) continue;
    const int64_t iv = RowInterval(row.min_iv, s->observe.tick);
    if (IsCountedStatusWord(row.status)) {
      if (row.observed_at > 0 && now - row.observed_at <= 3 * iv) ++s->fresh;
      if (row.nparams > 0) ++s->with_sensors;
      else ++s->without_sensors;
    }
    // A monitored device without a sensor has nothing that tells it is up.
    if (row.status == "monitored" && row.nparams <= 0) {
      ++s->up_unknown;
    } else if (row.status == "monitored") {
      ++s->up;
      if (row.nparams > 0 && row.observed_at <= 0) ++s->awaiting_first_poll;
      else if (row.observed_at > 0 && now - row.observed_at > 3 * iv) ++s->up_stale;
    } else if (row.status == "warning" || row.status == "down" || row.status == "degraded" ||
               row.status == "unreachable") {
      if (row.status == "warning") ++s->warning;
      else if (row.status == "down") ++s->down;
      else if (row.status == "degraded") ++s->degraded;
      else ++s->unreachable;
      problems.push_back(row.did);
    } else {
      ++s->other_status;
    }
  }
  s->monitored_total = s->up + s->up_unknown + s->down + s->warning + s->degraded + s->unreachable;
  s->problem_count = static_cast<int32_t>(problems.size());

  RunHistoryCoverage(db, now, s);

  // The sites and the ping sensors first: the time-series pass needs them,
  // and then runs on a thread of its own beside the reads that follow
  // (its reading of the series files is work of this process, theirs the
  // database's).
  std::vector<std::pair<int64_t, std::string>> siteRows;
  Select(db,
         "SELECT d.did, pb.pbname FROM nrvn_s_device d JOIN nrvn_s_probe pb ON pb.pbid = d.monitored_by_probe_id",
         TextPairRowRead, &siteRows);
  nv_home_series_input_t input;
  input.now = now;
  input.status_rows = &rows;
  for (auto& sr : siteRows) input.sites[sr.first] = sr.second.empty() ? std::string("Central") : sr.second;
  for (const DeviceStatusRow& row : rows) input.names[row.did] = DeviceName(row);

  // Ping sensors: the sets of devices, and the newest readings.
  std::vector<PingSensorRow> pingSensors;
  Select(db,
         "SELECT dp.did, p.code, COALESCE(dp.last_value,''), COALESCE(dp.last_polled_at,0), "
         "COALESCE(dp.poll_interval,0), CASE WHEN COALESCE(dp.last_value,'') <> '' AND COALESCE(dp.last_polled_at,0) "
         "> 0 THEN 1 ELSE 0 END, CASE WHEN p.code = 'icmp_loss' THEN 1 ELSE 0 END FROM nrvn_s_device_parameter dp "
         "JOIN nrvn_s_parameter_def p ON p.pid = dp.pid WHERE p.code IN ('icmp_rtt','icmp_loss') AND "
         "COALESCE(dp.primary_dpid,0) = 0",
         PingSensorRowRead, &pingSensors);
  struct Reading {
    double value = 0;
    int64_t polled_at = 0;
    int32_t interval = 0;
  };
  std::map<int64_t, Reading> rtt, loss;
  std::set<int64_t> lossWithReading;
  for (const PingSensorRow& r : pingSensors) {
    input.ping_devices.insert(r.reading.did);
    if (!r.read) continue;
    if (r.loss) lossWithReading.insert(r.reading.did);
    Reading v;
    v.value = LeadingDecimal(r.reading.last_value);
    v.polled_at = r.reading.polled_at;
    v.interval = static_cast<int32_t>(r.reading.interval);
    (r.reading.code == "icmp_rtt" ? rtt : loss)[r.reading.did] = v;
  }
  s->has_ping_sensors = !pingSensors.empty();
  for (const PingSensorRow& r : pingSensors)
    if (r.reading.code == "icmp_loss" && !lossWithReading.count(r.reading.did))
      input.loss_without_reading.insert(r.reading.did);

  // The time-series pass beside the reads below (on this thread when no
  // thread could be started). It writes only its own fields of *s.
  std::thread series;
  if (stores) {
    try {
      series = std::thread([&] { HomeSeriesPass(db, stores, input, s); });
    } catch (const std::system_error&) {
      HomeSeriesPass(db, stores, input, s);
    }
  }
  struct JoinSeries {
    std::thread* t;
    ~JoinSeries() {
      if (t->joinable()) t->join();
    }
  } joinSeries{&series};

  // Incident counts.
  std::vector<OpenIncidentGroup> openGroups;
  Select(db,
         "SELECT state, severity, COUNT(*) FROM nrvn_s_alert WHERE state IN ('active','acknowledged') GROUP BY "
         "state, severity",
         OpenIncidentGroupRowRead, &openGroups);
  int64_t unacked = 0, acked = 0;
  for (const OpenIncidentGroup& g : openGroups) {
    const std::string state = Lower(g.state);
    if (state == "active") unacked += g.count;
    if (state == "acknowledged") acked += g.count;
    s->open_by_severity.Add(g.severity, g.count);
  }
  s->alerts_unacked = static_cast<int32_t>(unacked);
  s->alerts_acked = static_cast<int32_t>(acked);
  s->alerts_open = static_cast<int32_t>(unacked + acked);
  std::vector<std::pair<int64_t, std::string>> byCode;
  Select(db,
         "SELECT COUNT(*), p.code FROM nrvn_s_alert a JOIN nrvn_s_device_parameter dp ON dp.dpid = a.dpid JOIN "
         "nrvn_s_parameter_def p ON p.pid = dp.pid WHERE a.state IN ('active','acknowledged') AND "
         "a.severity='warning' GROUP BY p.code",
         SeverityCountRowRead, &byCode);
  for (const auto& c : byCode) {
    if (c.second.rfind("icmp_", 0) == 0 || c.second.find("rtt") != std::string::npos)
      s->warn_latency += static_cast<int32_t>(c.first);
    else
      s->warn_capacity += static_cast<int32_t>(c.first);
  }

  // The newest open incidents.
  Select(db,
         "SELECT " + CDBU::TopClause(db, 6) +
             "a.aid, a.did, a.severity, a.state, COALESCE(a.message,''), a.raised_at, "
             "COALESCE(d.display_name,''), " +
             IncidentSensorColumnsSql() + " FROM nrvn_s_alert a LEFT JOIN nrvn_s_device d ON d.did = a.did " +
             IncidentSensorJoinsSql() +
             " WHERE a.state IN ('active','acknowledged') ORDER BY a.raised_at DESC, a.aid DESC" +
             CDBU::LimitClause(db, 6),
         HomeIncidentRowRead, &s->incidents);
  if (s->incidents.size() > 6) s->incidents.resize(6);

  // Oldest open incident per device.
  Int64Pairs oldest;
  Select(db, "SELECT did, MIN(raised_at) FROM nrvn_s_alert WHERE state IN ('active','acknowledged') GROUP BY did",
         Int64PairRowRead, &oldest);
  std::map<int64_t, int64_t> alertSince(oldest.begin(), oldest.end());

  // Attention rows.
  std::vector<nv_attention_row_t> attention;
  for (int64_t did : problems) {
    auto it = byDid.find(did);
    if (it == byDid.end()) continue;
    const DeviceStatusRow& row = *it->second;
    nv_attention_row_t a;
    a.did = did;
    a.status = row.status;
    a.name = DeviceName(row);
    auto site = input.sites.find(did);
    a.site = site == input.sites.end() ? std::string("Central") : site->second;
    if (auto r = rtt.find(did); r != rtt.end()) {
      a.rtt_ms = r->second.value;
      a.rtt_polled_at = r->second.polled_at;
      a.rtt_stale = IsReadingStale(r->second.polled_at, r->second.interval, *s, now);
    }
    if (auto l = loss.find(did); l != loss.end()) {
      a.loss_pct = l->second.value;
      a.loss_polled_at = l->second.polled_at;
      a.loss_stale = IsReadingStale(l->second.polled_at, l->second.interval, *s, now);
    }
    a.rtt_over = a.rtt_ms > 150;
    a.loss_over = a.loss_pct >= 2;
    if (auto since = alertSince.find(did); since != alertSince.end()) a.alert_since = since->second;
    a.observed_at = row.observed_at;
    a.stale = DeviceStatusIsStale(row, s->observe.tick, now);
    attention.push_back(std::move(a));
  }
  std::stable_sort(attention.begin(), attention.end(), AttentionRowLess);
  if (attention.size() > 8) attention.resize(8);
  s->attention = std::move(attention);
  // A down device's time is its outage's, from its availability events (the
  // device went down), not that of its oldest incident of any kind.
  int64_t oldestDown = 0;
  for (nv_attention_row_t& a : s->attention) {
    if (a.status != "down") continue;
    a.alert_since = OutageStart(events, a.did, byDid.count(a.did) ? byDid[a.did]->primary_address : std::string(), now);
    if (a.alert_since > 0 && (oldestDown == 0 || a.alert_since < oldestDown)) oldestDown = a.alert_since;
  }
  if (oldestDown > 0) s->oldest_down = FormatElapsed(now - oldestDown);

  // New devices since the last discovery run.
  const int64_t runStart = LastDiscoveryRunStart(db);
  s->first_run = runStart <= 0 && rows.empty() && !s->read.Failed();
  if (runStart <= 0)
    s->new_devices = static_cast<int32_t>(SingleCount(db, "SELECT 0"));
  else
    s->new_devices = static_cast<int32_t>(
        SingleCount(db, "SELECT COUNT(*) FROM nrvn_s_device WHERE is_monitored = 0 AND " +
                            BuiltinDeviceFilterSql(nullptr) + " AND first_discovered_at >= " + Int64ToText(runStart)));

  if (series.joinable()) series.join();
  // The loss figure is of each pinged device's newest reading, as the
  // devices read it; the hour's mean stays the trend's.
  {
    double sum = 0;
    int32_t n = 0;
    for (const auto& [did, reading] : loss) {
      if (IsReadingStale(reading.polled_at, reading.interval, *s, now)) continue;
      sum += reading.value;
      ++n;
    }
    s->loss_devices = n;
    if (n > 0) s->loss_latest = sum / n;
  }

  s->history_context = stores != nullptr || s->observe.last_beat > 0;
  s->observing = s->observe.observing != 0;
  s->coverage_ok = s->fresh >= s->with_sensors || 10LL * s->fresh >= 9LL * s->with_sensors;
  s->coverage_text = Int64ToText(s->fresh) + "/" + FormatCountNoun(s->with_sensors, "device", "devices") +
                     " polled within 3 intervals";
  if (s->without_sensors > 0)
    s->coverage_text +=
        " \xC2\xB7 " + Int64ToText(s->without_sensors) + " monitored with no enabled sensor (nothing to poll)";

  // Received events of the last day.
  if (events) {
    std::vector<TelemetryEvent> list;
    if (events->ListEvents(7, std::string(), now - 86400, 8, &list) > 0) {
      for (const TelemetryEvent& e : list) {
        nv_home_event_t ev;
        ev.ts = e.ts_unix;
        EventTypeAndTag(e, &ev);
        auto dev = e.did > 0 ? byDid.find(e.did) : byDid.end();
        if (dev != byDid.end()) ev.device = DeviceName(*dev->second);
        else ev.device = e.host.empty() ? e.source_ip : e.host;
        ev.detail = e.message.size() > kDetailMax ? CutUtf8(e.message, kDetailCut) + "..." : e.message;
        s->events.push_back(std::move(ev));
        if (s->events.size() >= 8) break;
      }
    }
  }
  return s->read.Failed() ? -1 : 0;
}
