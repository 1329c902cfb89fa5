// The coverage object, the receiver status and the application totals of
// the flows answers, and their string escape.
#include <time.h>

#include <cstdio>
#include <string>

#include "flows/attribution/flow_attribution.h"
#include "pages/flows/flow_json.h"
#include "service/text/json_text.h"

namespace {

void Num(std::string* out, const char* name, int64_t v) {
  *out += ",\"";
  *out += name;
  *out += "\":";
  *out += std::to_string(v);
}

void Text(std::string* out, const char* name, const std::string& v) {
  *out += ",\"";
  *out += name;
  *out += "\":\"";
  *out += FlowJsonEscape(v);
  *out += '"';
}

void OneDecimal(std::string* out, const char* name, double v) {
  char buf[64];
  snprintf(buf, sizeof buf, ",\"%s\":%.1f", name, v);
  *out += buf;
}

FlowExporterStatusRow StatusRow(const FlowExporterEntry& e) {
  FlowExporterStatusRow r;
  r.address = e.row.exporter_ip;
  r.protocol = e.row.proto;
  r.packets = e.row.packets;
  r.records = e.row.records;
  r.noRecord = e.row.no_record;
  r.unrecognized = e.row.unrecognized;
  r.firstSeen = e.row.first_seen;
  r.lastSeen = e.row.last_seen;
  r.datagramsSinceOpen = e.datagramsSinceOpen;
  return r;
}

const char* StatusWord(int32_t status) {
  switch (status) {
    case kFlowReceiving:
      return "receiving";
    case kFlowAwaiting:
      return "awaiting";
    case kFlowUnrecognized:
      return "unrecognized";
    case kFlowSilent:
      return "silent";
    default:
      return "idle";
  }
}

}  // namespace

std::string FlowJsonEscape(const std::string& in) {
  std::string out;
  out.reserve(in.size() + 8);
  for (const char ch : in) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += ch;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '<') {
      out += "\\u003c";
    } else if (c < 0x20) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string* FlowCoverageJson(std::string* out, const FlowCoverage& c, const char* listenerWord) {
  *out += "{\"known\":";
  *out += c.known != 0 ? "true" : "false";
  if (c.known != 0) {
    Num(out, "since", c.from);
    Num(out, "until", c.to);
    Num(out, "history_since", c.history_since);
    Num(out, "pre_history_s", c.pre_history_s);
    Num(out, "covered_s", c.covered_s);
    double pct = 0;
    if (c.to > c.from) {
      // the difference in integers: two large times may round to one double
      const double window = static_cast<double>(static_cast<__int128>(c.to) - c.from);
      pct = static_cast<double>(c.covered_s) * 100.0 / window;
      if (pct > 100) pct = 100;
    }
    OneDecimal(out, "pct", pct);
    OneDecimal(out, "judged_pct", FlowCoveragePercent(c));
    *out += ",\"gaps\":[";
    const size_t shown = c.gaps.size() < 64 ? c.gaps.size() : 64;
    for (size_t i = 0; i < shown; ++i) {
      if (i) *out += ',';
      *out += '[';
      *out += std::to_string(c.gaps[i].start);
      *out += ',';
      *out += std::to_string(c.gaps[i].end);
      *out += ']';
    }
    *out += ']';
    Num(out, "gaps_more", static_cast<int64_t>(c.gaps.size() - shown));
    Num(out, "paused_s", c.paused_s);
  }
  Text(out, "listener", listenerWord ? listenerWord : "unknown");
  *out += '}';
  return out;
}

int64_t ExporterSilentAfter(const FlowExporterEntry& row) {
  return ExporterExpectedGap(row.row.packets, row.row.first_seen, row.row.last_seen);
}

std::string* FlowReceiverStatusJson(std::string* out, const std::vector<FlowListenerState>& listeners,
                                    const std::vector<FlowExporterEntry>& exporters, int64_t now,
                                    const FlowExporterDeviceMap* devices) {
  if (now <= 0) now = static_cast<int64_t>(time(nullptr));
  *out += "{\"ok\":true";
  Num(out, "now", now);
  *out += ",\"listeners\":[";
  bool first = true;
  for (const FlowListenerState& l : listeners) {
    if (!first) *out += ',';
    first = false;
    *out += "{\"proto\":\"";
    *out += FlowJsonEscape(l.name);
    *out += '"';
    Num(out, "port", l.port);
    *out += ",\"bound\":";
    *out += l.bound ? "true" : "false";
    Num(out, "since", l.time);
    Text(out, "detail", l.detail);
    *out += '}';
  }
  *out += "],\"exporters\":[";
  first = true;
  for (const FlowExporterEntry& e : exporters) {
    if (!first) *out += ',';
    first = false;
    const int32_t status = FlowExporterStatus(StatusRow(e), now);
    *out += "{\"exporter\":\"";
    *out += FlowJsonEscape(e.row.exporter_ip);
    *out += '"';
    Text(out, "proto", e.row.proto);
    Num(out, "packets", e.row.packets);
    Num(out, "bytes", e.row.bytes);
    Num(out, "records", e.row.records);
    Num(out, "no_record", e.row.no_record);
    Num(out, "unrecognized", e.row.unrecognized);
    Num(out, "no_template", e.row.no_template);
    Num(out, "first_seen", e.row.first_seen);
    Num(out, "last_seen", e.row.last_seen);
    Num(out, "run_packets", e.datagramsSinceOpen);
    Num(out, "silent_after_s", ExporterSilentAfter(e));
    const __int128 silent = static_cast<__int128>(now) - e.row.last_seen;
    Num(out, "silent_s", status != kFlowSilent ? 0 : silent > INT64_MAX ? INT64_MAX : static_cast<int64_t>(silent));
    *out += ",\"status\":\"";
    *out += StatusWord(status);
    *out += '"';
    if (devices) {
      const auto it = devices->find(e.row.exporter_ip);
      const bool mapped = it != devices->end() && it->second.id > 0;
      Num(out, "did", mapped ? it->second.id : 0);
      Text(out, "device", mapped ? it->second.name : std::string());
    }
    *out += '}';
  }
  *out += "]}";
  return out;
}

std::string FlowAppsJson(bool available, const std::vector<FlowAppTotalRow>& rows, int64_t since, bool summaries) {
  if (!available) return ",\"apps\":{\"state\":\"unavailable\"}";
  std::string out = ",\"apps\":{\"state\":\"ok\",\"since\":" + std::to_string(since) + ",\"rows\":[";
  uint64_t bytes = 0, overMinutes = 0;
  bool first = true;
  for (const FlowAppTotalRow& r : rows) {
    if (!first) out += ',';
    first = false;
    out += "{\"app\":\"";
    JsonEscapeAppend(&out, r.app);
    out += '"';
    Num(&out, "proto", r.proto);
    Num(&out, "port", r.port);
    Num(&out, "cls", r.cls);
    Num(&out, "bytes", r.bytes);
    Num(&out, "packets", r.packets);
    out += '}';
    bytes += static_cast<uint64_t>(r.bytes);
    if (r.cls == 4) overMinutes += static_cast<uint64_t>(r.minutes);
  }
  out += "],\"bytes\":" + std::to_string(static_cast<int64_t>(bytes));
  out += ",\"over_minutes\":" + std::to_string(static_cast<int64_t>(overMinutes));
  out += ",\"summaries\":";
  out += summaries ? "true" : "false";
  out += '}';
  return out;
}
