// Building, describing and rendering the vantages of one device.
#include "poll/reach/vantage_view.h"

#include <map>
#include <set>

#include "discovery/places/discovered_endpoints.h"
#include "discovery/places/seen_by.h"
#include "poll/reach/reach_records.h"
#include "service/text/json_text.h"
#include "storage/dbu/dbu.h"

namespace {

int64_t PlaceOf(int64_t pbid) { return pbid < 2 ? 1 : pbid; }

void Describe(VantageRow* r, int64_t now) {
  r->evidence_at = r->last_ok_at > r->seen_at ? r->last_ok_at : r->seen_at;
  if (r->evidence_at < 0) r->evidence_at = 0;
  std::string reason;
  if (r->evidence_at > 0 && (r->last_try_at <= 0 || r->evidence_at >= r->last_try_at)) {
    r->verdict = "reached";
    r->phrase = "reached " + AgeText(r->evidence_at, now);
    reason = r->last_ok_at >= r->seen_at ? ReachHowPhrase(r->how) : "its sweep";
  } else if (r->last_try_at > 0) {
    r->verdict = "not reached";
    r->phrase = r->evidence_at > 0 ? "not reached since " + AgeText(r->evidence_at, now)
                                   : "not reached, last tried " + AgeText(r->last_try_at, now);
    reason = r->detail;
  } else {
    r->verdict = "never tried";
    r->phrase = "never tried";
  }
  std::string label = r->name + (r->disabled ? " (disabled)" : "");
  if (label.rfind("this server", 0) == 0) label[0] = 'T';
  r->line = label + ": " + r->phrase;
  if (!reason.empty()) r->line += " (" + reason + ")";
}

void AppendString(std::string* out, const char* key, const std::string& value) {
  *out += ",\"";
  *out += key;
  *out += "\":\"";
  *out += JsonEscapeHtmlSafe(value);
  *out += '"';
}

void AppendNumber(std::string* out, const char* key, int64_t value) {
  *out += ",\"";
  *out += key;
  *out += "\":";
  *out += std::to_string(value);
}

}  // namespace

int DeviceIsDeviceNode(CDBU* db, int64_t did) {
  if (!db) return -1;
  if (did <= 0) return 0;
  std::vector<int64_t> ids;
  if (CDBU::SelectInt64List(db,
                            "SELECT did FROM nrvn_s_device WHERE did=" + std::to_string(did) +
                                " AND COALESCE(node_kind,'device')='device'",
                            &ids) < 0)
    return -1;
  return ids.empty() ? 0 : 1;
}

int ReadDeviceReach(DeviceReach* out, CDBU* db, int64_t did, int64_t now) {
  if (out) *out = DeviceReach();
  if (!out || !db || did <= 0) return -1;
  const int node = DeviceIsDeviceNode(db, did);
  if (node != 1) return node;
  std::vector<DiscoveredEndpointRow> endpoints;
  ProbeList probes;
  if (ReadDeviceEndpoints(db, &endpoints, did) < 0 || ReadProbeList(db, &probes) < 0) return -1;
  DeviceReach view;
  if (ReadVantageReach(endpoints, db, did, now, probes, &view) != 1) return -1;
  *out = std::move(view);
  return 1;
}

int ReadVantageReach(const std::vector<DiscoveredEndpointRow>& endpoints, CDBU* db, int64_t did, int64_t now,
                     const ProbeList& probes, DeviceReach* out) {
  if (!out) return -1;
  *out = DeviceReach();
  if (!db || did <= 0) return -1;
  std::vector<DeviceReachRow> reachRows;
  if (ReadReachRows(db, &reachRows, did) < 0) return -1;
  SeenBySummary seen;
  SeenByFromEndpoints(&seen, endpoints);
  std::vector<Sighting> flat;
  SeenByFlatten(seen, &flat);
  std::map<int64_t, int64_t> seenAt;
  for (const Sighting& s : flat) {
    int64_t& at = seenAt[PlaceOf(s.pbid)];
    if (s.at > at) at = s.at;
  }
  std::map<int64_t, DeviceReachRow> rowAt;
  for (const DeviceReachRow& r : reachRows) {
    const int64_t place = PlaceOf(r.pbid);
    const auto it = rowAt.find(place);
    if (it == rowAt.end() || r.last_try_at > it->second.last_try_at) rowAt[place] = r;
  }

  out->did = did;
  std::set<int64_t> emitted;
  auto emit = [&](int64_t pbid, std::string name, const char* kind, bool disabled) {
    VantageRow v;
    v.pbid = pbid;
    v.name = std::move(name);
    v.kind = kind;
    v.disabled = disabled;
    const auto s = seenAt.find(pbid);
    if (s != seenAt.end()) v.seen_at = s->second;
    const auto r = rowAt.find(pbid);
    if (r != rowAt.end()) {
      v.last_try_at = r->second.last_try_at;
      v.last_ok_at = r->second.last_ok_at;
      v.how = r->second.how;
      v.detail = r->second.detail;
    }
    Describe(&v, now);
    out->rows.push_back(std::move(v));
    emitted.insert(pbid);
  };
  emit(1, "this server", "local", false);
  for (const auto& [pbid, info] : probes)
    if (info.is_local == 0 && pbid >= 2) emit(pbid, ProbePlaceLabel(probes, pbid), "probe", info.disabled != 0);
  std::set<int64_t> rest;
  for (const auto& [pbid, at] : seenAt) rest.insert(pbid);
  for (const auto& [pbid, row] : rowAt) rest.insert(pbid);
  for (const int64_t pbid : rest) {
    if (emitted.count(pbid)) continue;
    const bool listed = probes.count(pbid) != 0;
    emit(pbid, listed ? ProbePlaceLabel(probes, pbid) : "probe " + std::to_string(pbid) + " (deleted)",
         listed ? "probe" : "deleted", false);
  }
  return 1;
}

int DescribeVantages(DeviceReach* reach, int64_t now) {
  if (!reach) return 0;
  for (VantageRow& r : reach->rows) Describe(&r, now);
  return static_cast<int>(reach->rows.size());
}

bool AnyVantageTried(const DeviceReach& reach) {
  for (const VantageRow& r : reach.rows)
    if (r.seen_at > 0 || r.last_try_at > 0 || r.last_ok_at > 0) return true;
  return false;
}

std::string ReachHowPhrase(const std::string& how) {
  if (how == "icmp") return "ping";
  if (how == "poll") return "polling";
  if (how == "snmp") return "SNMP";
  if (how == "snmp refused") return "SNMP refused";
  if (how.rfind("tcp ", 0) == 0) return "TCP " + how.substr(4);
  return how;
}

std::string VantagesJson(const DeviceReach& reach) {
  std::string out = "[";
  for (size_t i = 0; i < reach.rows.size(); ++i) {
    const VantageRow& r = reach.rows[i];
    if (i) out += ',';
    out += "{\"pbid\":" + std::to_string(r.pbid);
    AppendString(&out, "name", r.name);
    out += ",\"kind\":\"" + r.kind + "\"";
    out += r.disabled ? ",\"disabled\":true" : ",\"disabled\":false";
    AppendNumber(&out, "seen_at", r.seen_at);
    AppendNumber(&out, "last_try_at", r.last_try_at);
    AppendNumber(&out, "last_ok_at", r.last_ok_at);
    AppendString(&out, "how", r.how);
    AppendString(&out, "detail", r.detail);
    out += ",\"verdict\":\"" + r.verdict + "\"";
    AppendNumber(&out, "evidence_at", r.evidence_at);
    AppendString(&out, "phrase", r.phrase);
    AppendString(&out, "line", r.line);
    out += '}';
  }
  return out + "]";
}

std::string DeviceReachJson(const DeviceReach& reach) {
  return "{\"ok\":true,\"did\":" + std::to_string(reach.did) + ",\"vantages\":" + VantagesJson(reach) + "}";
}

std::string ReachReadFailedJson() {
  return "{\"ok\":false,\"error\":\"read_failed\",\"message\":\"Could not read which vantages can reach this device: "
         "the database could not be read. Try again.\"}";
}

std::string JsonEscapeHtmlSafe(const std::string& text) {
  std::string out;
  size_t from = 0;
  while (true) {
    const size_t lt = text.find('<', from);
    JsonEscapeAppend(&out, std::string_view(text).substr(from, lt == std::string::npos ? std::string::npos : lt - from));
    if (lt == std::string::npos) break;
    out += "\\u003c";
    from = lt + 1;
  }
  return out;
}
