// The merged events timeline.
#include "pages/events/event_timeline.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "alerts/incidents/incident_texts.h"
#include "alerts/incidents/severity_words.h"
#include "alerts/labels/incident_sensor_label.h"
#include "inventory/devices/builtin_devices.h"
#include "pages/events/event_losses.h"
#include "pages/frame/page_routines.h"
#include "reports/helpers/inventory/device_group_names.h"
#include "storage/dbu/dbu.h"
#include "telemetry/event_store.h"
#include "web/format/value_format.h"

namespace {

struct nv_timeline_device_t {
  std::string name;
  std::string address;
  int64_t firstDiscovered = 0;
  int64_t monitored = 0;
  std::string nodeKind;
  int64_t custom = 0;  // added by hand (is_custom)
  bool builtin = false;  // one of the service's own devices
};

using DeviceMap = std::map<int64_t, nv_timeline_device_t>;

std::string Num(int64_t v) { return std::to_string(v); }

std::string DeviceLabel(const DeviceMap& devices, int64_t did) {
  auto it = devices.find(did);
  if (it != devices.end() && !it->second.name.empty()) return it->second.name;
  return "device " + Num(did);
}

int ReadDeviceRow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 6) return 0;
  nv_timeline_device_t d;
  d.name = CDBU::ColumnText(row, lengths, 1);
  d.address = CDBU::ColumnText(row, lengths, 2);
  d.firstDiscovered = CDBU::ColumnInt64(row, 3);
  d.monitored = CDBU::ColumnInt64(row, 4);
  d.nodeKind = CDBU::ColumnText(row, lengths, 5);
  d.custom = columns > 6 ? CDBU::ColumnInt64(row, 6) : 0;
  d.builtin = columns > 7 && IsBuiltinDeviceGuid(CDBU::ColumnText(row, lengths, 7));
  (*static_cast<DeviceMap*>(user))[CDBU::ColumnInt64(row, 0)] = std::move(d);
  return 0;
}

struct nv_timeline_incident_t {
  int64_t aid = 0;
  int64_t did = 0;
  std::string severity;
  std::string state;
  std::string message;
  std::string triggered;
  int64_t raised = 0;
  int64_t cleared = 0;
  int64_t suppressedBy = 0;
  std::string unit;
  nv_incident_sensor_t sensor = IncidentSensorInit();
  int64_t dpid = 0;  // 0: an incident of events or of the device, not of a sensor
};

void ReadIncidentHead(void* row, const unsigned long* lengths, nv_timeline_incident_t* x) {
  x->aid = CDBU::ColumnInt64(row, 0);
  x->did = CDBU::ColumnInt64(row, 1);
  x->severity = CDBU::ColumnText(row, lengths, 2);
  x->state = CDBU::ColumnText(row, lengths, 3);
  x->message = CDBU::ColumnText(row, lengths, 4);
  x->triggered = CDBU::ColumnText(row, lengths, 5);
  x->raised = CDBU::ColumnInt64(row, 6);
  x->cleared = CDBU::ColumnInt64(row, 7);
  x->suppressedBy = CDBU::ColumnInt64(row, 8);
}

int ReadIncidentRow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 19) return 0;
  nv_timeline_incident_t x;
  ReadIncidentHead(row, lengths, &x);
  x.unit = CDBU::ColumnText(row, lengths, 9);
  ReadIncidentSensor(row, lengths, 10, &x.sensor);
  x.dpid = CDBU::ColumnInt64(row, 18);
  static_cast<std::vector<nv_timeline_incident_t>*>(user)->push_back(std::move(x));
  return 0;
}

struct nv_timeline_notification_t {
  int64_t sentAt = 0;
  int64_t aid = 0;
  std::string channel;
  std::string status;
  std::string detail;
  int64_t incidentDid = -1;
};

int ReadNotificationRow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 5) return 0;
  nv_timeline_notification_t n;
  n.sentAt = CDBU::ColumnInt64(row, 0);
  n.aid = CDBU::ColumnInt64(row, 1);
  n.channel = CDBU::ColumnText(row, lengths, 2);
  n.status = CDBU::ColumnText(row, lengths, 3);
  n.detail = CDBU::ColumnText(row, lengths, 4);
  n.incidentDid = columns > 5 ? CDBU::ColumnInt64(row, 5) : -1;
  static_cast<std::vector<nv_timeline_notification_t>*>(user)->push_back(std::move(n));
  return 0;
}

struct nv_timeline_window_t {
  std::string name;
  int64_t did = 0;
  int64_t starts = 0;
  int64_t ends = 0;
};

int ReadWindowRow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 4) return 0;
  nv_timeline_window_t w;
  w.name = CDBU::ColumnText(row, lengths, 0);
  w.did = CDBU::ColumnInt64(row, 1);
  w.starts = CDBU::ColumnInt64(row, 2);
  w.ends = CDBU::ColumnInt64(row, 3);
  static_cast<std::vector<nv_timeline_window_t>*>(user)->push_back(std::move(w));
  return 0;
}

template <typename T>
void ResetList(void* user) {
  static_cast<std::vector<T>*>(user)->clear();
}

void ResetDevices(void* user) { static_cast<DeviceMap*>(user)->clear(); }
void ResetAdders(void* user) { static_cast<std::map<int64_t, std::string>*>(user)->clear(); }

int RunSelect(CDBU* db, const std::string& sql, querypostrowcopyfunc rowFn, void* user, dburesetfunc reset) {
  return CDBU::SelectWithRetry(db, sql.data(), static_cast<int32_t>(sql.size()), rowFn, user, reset);
}

const char* ReceivedTag(int kind, const char** source) {
  switch (kind) {
    case 1:
      *source = "received from device — syslog";
      return "SYSLOG";
    case 2:
      *source = "received from device — SNMP trap";
      return "TRAP";
    case 3:
      *source = "received from device — Windows event log";
      return "WINEVENT";
    case 4:
      *source = "";
      return "STATE";
    case 6:
      *source = "received from exporter — flow export";
      return "FLOW";
    default:
      *source = "";
      return "SYSTEM";
  }
}

// The newest received events of the window; of one device only when did is
// above 0 (its own index), so a quiet device in a busy network still has
// its events.
void AddReceived(CEventStore* store, int64_t from, int64_t did, const DeviceMap& devices,
                 std::vector<EventStreamRow>* rows, EventTimelineSummary* summary) {
  std::vector<TelemetryEvent> events;
  const int n = store->ListEvents(-1, std::string(), from, kTimelineEventCap + 1, &events, -1, did);
  if (n < 0) return;
  // The one more row asked for only says that older rows exist.
  summary->truncated = events.size() > static_cast<size_t>(kTimelineEventCap);
  if (summary->truncated) events.resize(kTimelineEventCap);
  summary->eventCount = static_cast<int64_t>(events.size());
  for (const TelemetryEvent& e : events) {
    EventStreamRow r;
    r.time = e.ts_unix;
    r.did = e.did;
    r.severity = e.severity;
    if (e.did > 0) r.device = DeviceLabel(devices, e.did);
    else r.device = e.host.empty() ? e.source_ip : e.host;
    const char* source = "";
    r.tag = ReceivedTag(e.kind, &source);
    r.source = source;
    r.title = e.message.empty() ? r.tag + " event" : e.message;
    if (!e.app.empty() && e.kind != 2) r.title = e.app + ": " + r.title;
    rows->push_back(std::move(r));
  }
}

void AddIncidents(CDBU* db, int64_t from, const DeviceMap& devices, const Observation& observation,
                  std::vector<EventStreamRow>* rows) {
  const std::string sql =
      std::string("SELECT a.aid, a.did, a.severity, COALESCE(a.state,''), COALESCE(a.message,''), "
                  "COALESCE(a.triggered_value,''), a.raised_at, COALESCE(a.cleared_at,0), COALESCE(a.suppressed_by,0), "
                  "COALESCE(pd.unit,''), ") +
      IncidentSensorColumnsSql() + ", COALESCE(a.dpid,0) FROM nrvn_s_alert a " + IncidentSensorJoinsSql() +
      " WHERE COALESCE(a.archived,0) = 0 AND (a.raised_at >= " + Num(from) +
      " OR (a.cleared_at IS NOT NULL AND a.cleared_at >= " + Num(from) + "))";
  std::vector<nv_timeline_incident_t> incidents;
  if (RunSelect(db, sql, ReadIncidentRow, &incidents, ResetList<nv_timeline_incident_t>) < 0) return;
  for (const nv_timeline_incident_t& x : incidents) {
    const std::string label = IncidentSensorLabel(x.sensor);
    const bool suppressedState = x.state == "suppressed";
    if (x.raised >= from) {
      EventStreamRow r;
      r.time = x.raised;
      r.did = x.did;
      r.device = DeviceLabel(devices, x.did);
      r.aid = x.aid;
      if (suppressedState || x.suppressedBy > 0) {
        r.tag = "SUPPRESS";
        r.title = "Alerts suppressed — parent " + DeviceLabel(devices, x.suppressedBy) +
                  " is down; sensors resume when it recovers";
      } else {
        r.tag = "ALERT";
        r.severity = SeverityToSyslogLevel(x.severity);
        const std::string cause =
            x.message.empty() ? "condition breached" : IncidentMessageText(x.message);
        r.title = std::string(AlertSeverityTag(x.severity)) + " — " + PrefixWithLabel(label, cause);
        // Only a sensor's incident holds a reading; the others keep their
        // de-duplication key there ("norvane:device.down", "coldStart:<oid>").
        if (x.dpid > 0 && !x.triggered.empty()) r.title += " · value " + FormatValueText(x.triggered, x.unit);
      }
      rows->push_back(std::move(r));
    }
    if (x.cleared >= from && x.cleared > 0 && !suppressedState) {
      EventStreamRow r;
      r.time = x.cleared;
      r.did = x.did;
      r.device = DeviceLabel(devices, x.did);
      r.aid = x.aid;
      r.tag = "RECOVERED";
      const std::string cause =
          x.message.empty() ? "condition cleared" : IncidentMessageText(x.message);
      r.title = "Recovered — " + PrefixWithLabel(label, cause) + " · down for " + DurationText(x.cleared - x.raised);
      const int64_t u = observation.UnobservedSeconds(x.raised, x.cleared);
      if (u >= 30) r.title += " (unobserved for " + DurationText(u) + " of that)";
      rows->push_back(std::move(r));
    }
  }
}

void AddNotifications(CDBU* db, int64_t from, const DeviceMap& devices, std::vector<EventStreamRow>* rows) {
  // One joined read: each delivery with the device of its incident (-1
  // when the incident no longer exists).
  const std::string sql =
      "SELECT l.sent_at, l.aid, COALESCE(c.ncname,''), COALESCE(l.nstatus,''), COALESCE(l.ndetail,''), "
      "COALESCE(a.did,-1) FROM nrvn_s_notification_log l LEFT JOIN nrvn_s_notification_channel c ON c.ncid=l.ncid "
      "LEFT JOIN nrvn_s_alert a ON a.aid=l.aid WHERE l.sent_at >= " +
      Num(from);
  std::vector<nv_timeline_notification_t> list;
  if (RunSelect(db, sql, ReadNotificationRow, &list, ResetList<nv_timeline_notification_t>) < 0) return;
  for (const nv_timeline_notification_t& n : list) {
    EventStreamRow r;
    r.time = n.sentAt;
    r.aid = n.aid;
    r.tag = "NOTIFY";
    r.title = n.status == "sent" ? std::string("Notification delivered") : "Notification " + n.status;
    if (!n.channel.empty()) r.title += " · " + n.channel;
    if (!n.detail.empty()) r.title += " · " + n.detail;
    if (n.incidentDid >= 0) {
      r.did = n.incidentDid;
      r.device = DeviceLabel(devices, r.did);
    }
    rows->push_back(std::move(r));
  }
}

int ReadAdderRow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 2) return 0;
  const std::string id = CDBU::ColumnText(row, lengths, 0);
  int64_t did = 0;
  for (char c : id) {
    if (c < '0' || c > '9' || did > 100000000000000LL) return 0;
    did = did * 10 + (c - '0');
  }
  if (did > 0) (*static_cast<std::map<int64_t, std::string>*>(user))[did] = CDBU::ColumnText(row, lengths, 1);
  return 0;
}

// Devices that came in the window: by discovery, by an operator's hand
// (the device.add audit row names who; a device stored as added by hand
// whose row cannot be read says so without a name), or the service's own.
void AddDiscoveries(CDBU* db, int64_t from, int64_t now, const DeviceMap& devices, std::vector<EventStreamRow>* rows) {
  std::map<int64_t, std::string> adders;
  bool anyInWindow = false;
  for (const auto& [did, d] : devices)
    anyInWindow = anyInWindow || (d.nodeKind == "device" && d.firstDiscovered >= from && d.firstDiscovered <= now);
  if (anyInWindow) {
    const std::string sql =
        "SELECT a.entity_id, COALESCE(NULLIF(u.display_name,''), u.username, '') FROM nrvn_s_audit_log a LEFT JOIN "
        "nrvn_s_user u ON u.uid = a.uid WHERE a.action = 'device.add' AND a.entity_type = 'device' AND a.ts >= " +
        Num(from) + " ORDER BY a.ts";
    if (RunSelect(db, sql, ReadAdderRow, &adders, ResetAdders) < 0) adders.clear();
  }
  for (const auto& [did, d] : devices) {
    if (d.nodeKind != "device" || d.firstDiscovered < from || d.firstDiscovered > now) continue;
    EventStreamRow r;
    r.time = d.firstDiscovered;
    r.did = did;
    r.device = DeviceLabel(devices, did);
    const auto adder = adders.find(did);
    if (d.builtin) {
      r.tag = "SYSTEM";
      r.title = "Norvane added its own device " + d.name + " (" + d.address + ")";
    } else if (adder != adders.end() || d.custom != 0) {
      r.tag = "CONFIG";
      r.title = d.name + " (" + d.address + ") added by hand";
      if (adder != adders.end()) r.title += " by " + (adder->second.empty() ? std::string("an operator") : adder->second);
    } else {
      r.tag = "DISCOVERY";
      r.title = "Discovery added " + d.name + " (" + d.address + ")";
    }
    if (d.monitored == 0) r.title += " — un-monitored";
    rows->push_back(std::move(r));
  }
}

void AddMaintenance(CDBU* db, int64_t from, int64_t now, const DeviceMap& devices,
                    std::vector<EventStreamRow>* rows) {
  const std::string sql =
      "SELECT COALESCE(mname,''), COALESCE(did,0), starts_at, ends_at FROM nrvn_s_maint_window WHERE ends_at >= " +
      Num(from) + " AND starts_at <= " + Num(now);
  std::vector<nv_timeline_window_t> list;
  if (RunSelect(db, sql, ReadWindowRow, &list, ResetList<nv_timeline_window_t>) < 0) return;
  for (const nv_timeline_window_t& w : list) {
    const std::string scope = w.did <= 0 ? std::string("all devices") : DeviceLabel(devices, w.did);
    EventStreamRow base;
    base.did = w.did;
    if (w.did > 0) base.device = DeviceLabel(devices, w.did);
    base.tag = "MAINT";
    if (w.starts >= from && w.starts <= now) {
      EventStreamRow r = base;
      r.time = w.starts;
      r.title = "Maintenance window “" + w.name + "” started — alerts suppressed for " + scope;
      rows->push_back(std::move(r));
    }
    if (w.ends >= from && w.ends <= now) {
      EventStreamRow r = base;
      r.time = w.ends;
      r.title = "Maintenance window “" + w.name + "” ended — alerts resume for " + scope;
      rows->push_back(std::move(r));
    }
  }
}

}  // namespace

const char* EventRowCategory(const std::string& tag) {
  if (tag == "ALERT" || tag == "RECOVERED") return "alerts";
  if (tag == "STATE" || tag == "SUPPRESS") return "state";
  if (tag == "TRAP" || tag == "SYSLOG" || tag == "WINEVENT" || tag == "FLOW") return "traps";
  if (tag == "CONFIG" || tag == "AUDIT") return "config";
  if (tag == "DISCOVERY") return "disc";
  return "system";
}

namespace {
bool IsReceived(const EventStreamRow& row) {
  return row.tag == "TRAP" || row.tag == "SYSLOG" || row.tag == "WINEVENT" || row.tag == "FLOW";
}
}  // namespace

bool RowMatchesType(const EventStreamRow& row, const std::string& type) {
  return type == "all" || type == EventRowCategory(row.tag);
}

bool RowMatchesSource(const EventStreamRow& row, const std::string& src) {
  if (src == "all") return true;
  if (src == "recv") return IsReceived(row);
  return !IsReceived(row);
}

bool RowPassesHide(const EventStreamRow& row, bool hide) {
  return !(hide && std::string(EventRowCategory(row.tag)) == "alerts");
}

const char* AlertSeverityTag(const std::string& word) {
  const nv_severity_badge_t badge = SeverityBadge(word);
  return std::string_view(badge.tone) == "ok" ? "INFO" : badge.label;
}

int BuildEventTimeline(CDBU* db, CEventStore* store, const EventFilter& filter, int64_t now,
                       std::vector<EventStreamRow>* rows, EventTimelineSummary* summaryOut) {
  if (!db || !rows) return -1;
  const int64_t range = filter.range > 0 ? filter.range : kTimelineDefaultRange;
  const int64_t from = now - range;
  EventTimelineSummary summary;
  summary.storeState = !store ? -1 : (store->IsOpen() ? 1 : 0);
  if (summary.storeState == 1) {
    summary.storeNotes = store->FileNotes();
    summary.storeLosses = EventLossSentences(store->Losses());
  }
  Observation observation;
  (void)LoadObservation(db, &observation, now);
  summary.historyStart = observation.historyStart;
  summary.historyFloor = std::max(observation.historyStart, observation.historyFloor);
  summary.from = from;
  summary.unobservedSeconds = observation.UnobservedSeconds(from, now, &summary.blindSeconds);
  // A stretch shorter than half a minute reads "0 m" and is the beat's own
  // granularity, not a gap an operator can act on.
  for (const TimelineGap& gap : ObservationGaps(observation, from, now)) {
    if (gap.end - gap.start >= kTimelineGapShownSeconds) summary.gaps.push_back(gap);
  }

  DeviceMap devices;
  static const std::string kDevices =
      "SELECT did, COALESCE(display_name,''), COALESCE(primary_address,''), COALESCE(first_discovered_at,0), "
      "COALESCE(is_monitored,0), COALESCE(node_kind,'device'), COALESCE(is_custom,0), COALESCE(guid,'') FROM nrvn_s_device";
  if (RunSelect(db, kDevices, ReadDeviceRow, &devices, ResetDevices) < 0) devices.clear();
  std::map<int64_t, std::string> groups;
  if (LoadDeviceGroupNames(db, &groups) < 0) groups.clear();

  std::vector<EventStreamRow> all;
  if (store && summary.storeState == 1) AddReceived(store, from, filter.did, devices, &all, &summary);
  AddIncidents(db, from, devices, observation, &all);
  AddNotifications(db, from, devices, &all);
  AddDiscoveries(db, from, now, devices, &all);
  AddMaintenance(db, from, now, devices, &all);

  const std::string needle = AsciiLowerCopy(filter.q);
  std::vector<EventStreamRow> kept;
  kept.reserve(all.size());
  for (EventStreamRow& r : all) {
    if (r.time < from || r.time > now) continue;
    if (filter.did > 0 && r.did != filter.did) continue;
    if (!needle.empty()) {
      const std::string hay = AsciiLowerCopy(r.title + " " + r.device + " " + r.tag);
      if (hay.find(needle) == std::string::npos) continue;
    }
    auto g = groups.find(r.did);
    if (g != groups.end()) r.site = g->second;
    kept.push_back(std::move(r));
  }
  std::stable_sort(kept.begin(), kept.end(), EventRowNewer);
  *rows = std::move(kept);
  if (summaryOut) *summaryOut = std::move(summary);
  return 0;
}

int BuildEventTimelineRows(CDBU* db, CEventStore* store, const EventFilter& filter, int64_t now,
                           std::vector<EventStreamRow>* rows) {
  return BuildEventTimeline(db, store, filter, now, rows, nullptr);
}
