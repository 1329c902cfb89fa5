// The window rule and the JSON and CSV bodies of the report types.
#include "reports/api/report_answer.h"

#include "reports/texts/report_texts.h"
#include "reports/texts/text_report.h"
#include "service/text/json_text.h"

namespace {

void Str(std::string* out, const std::string& text) {
  out->push_back('"');
  JsonEscapeAppend(out, text);
  out->push_back('"');
}

void Member(std::string* out, const char* name, const std::string& raw) {
  out->append(",\"").append(name).append("\":").append(raw);
}

void IntMember(std::string* out, const char* name, int64_t value) { Member(out, name, Int64ToText(value)); }

void StrMember(std::string* out, const char* name, const std::string& text) {
  out->append(",\"").append(name).append("\":");
  Str(out, text);
}

std::string Head(const char* type, int64_t from, int64_t to) {
  return std::string("{\"ok\":true,\"type\":\"") + type + "\",\"from\":" + Int64ToText(from) +
         ",\"to\":" + Int64ToText(to);
}

double CoveragePct(int64_t covered, int64_t from, int64_t to) {
  return to > from ? static_cast<double>(covered) * 100.0 / static_cast<double>(to - from) : 0.0;
}

void Num(std::string* line, int64_t value) { line->append(Int64ToText(value)); }

const std::string& KeyAt(const std::vector<std::string>& keys, size_t i) {
  static const std::string kNone;
  return i < keys.size() ? keys[i] : kNone;
}

// The key of an address, adding a country to the countries seen.
std::string PlaceAddress(const std::string& address, std::map<std::string, std::string>* seen) {
  const CountryResult r = CountryLookup(address);
  if (r.kind == 1) (*seen)[r.code] = r.name;
  return CountryKeyOf(r);
}

void TrafficCountriesCsv(const TrafficCountries& c, std::string* out) {
  if (c.db_state != 1) {
    *out += "note,Countries: no country database is installed beside the Norvane service program.,,,,,,\n";
    return;
  }
  if (!c.ok) {
    *out += "note,Countries could not be read this time.,,,,,,\n";
    return;
  }
  for (const CountryRow& r : c.rows) {
    std::string name = TrafficCountryClassLabel(r.key);
    if (name.empty()) {
      const auto seen = c.names.find(r.key);
      if (seen != c.names.end()) name = AsciiFoldUtf8(seen->second);
    }
    const auto packets = c.packets.find(r.key);
    *out += "country,";
    CsvAppendField(r.key, out);
    out->push_back(',');
    CsvAppendField(name, out);
    *out += ",,,," + std::to_string(r.bytes) + "," + Int64ToText(packets == c.packets.end() ? 0 : packets->second) +
            "\n";
  }
  if (c.beyond_addrs > 0) {
    *out += "country,beyond_cap,Beyond the " + std::to_string(kCountryPlacedAddresses) + " busiest addresses,,,," +
            Int64ToText(c.beyond_bytes) + ",\n";
  }
  if (c.rows.empty()) return;
  if (CountryDbIsDbIp(c.status)) {
    *out += "note,Country data: IP Geolocation by DB-IP (" + std::string(kDbIpSite) + ") licensed under CC BY 4.0 (" +
            kCcBy4Licence + "),,,,,,\n";
  } else {
    *out += "note,Country data: a database that does not name DB-IP (release " +
            CountryDbBuildDate(c.status.build_epoch) + "); its own license applies.,,,,,,\n";
  }
}

}  // namespace

void TrafficPlaceCountries(TrafficAnswer* t, bool allOk, const std::vector<FlowFigureRow>& all, int64_t totalBytes,
                           int64_t totalAddrs, int32_t topN) {
  TrafficCountries& c = t->countries;
  c = TrafficCountries();
  c.db_state = CountryDatabaseStatusGet(&c.status);
  t->talker_cc.clear();
  t->src_cc.clear();
  t->dst_cc.clear();
  for (const FlowFigureRow& r : t->talkers) t->talker_cc.push_back(PlaceAddress(r.src, &c.names));
  for (const FlowFigureRow& r : t->conversations) {
    t->src_cc.push_back(PlaceAddress(r.src, &c.names));
    t->dst_cc.push_back(PlaceAddress(r.dst, &c.names));
  }
  if (!allOk) return;
  c.ok = true;
  c.topn = topN;
  c.total_bytes = totalBytes;
  c.total_addrs = totalAddrs;
  std::vector<std::string> addresses;
  std::vector<uint64_t> bytes;
  int64_t placedBytes = 0;
  for (const FlowFigureRow& r : all) {
    addresses.push_back(r.src);
    bytes.push_back(r.bytes > 0 ? static_cast<uint64_t>(r.bytes) : 0);
    placedBytes += r.bytes;
    c.packets[PlaceAddress(r.src, &c.names)] += r.packets;
  }
  std::vector<std::pair<std::string, std::string>> names;
  CountryTotalsFromTalkers(addresses, bytes, &c.rows, &names);
  for (const auto& [code, name] : names) c.names[code] = name;
  if (!t->classes.empty()) {
    c.complete_bytes = 0;
    for (const FlowFigureRow& r : t->classes) c.complete_bytes += r.bytes;
  }
  const int64_t placed = static_cast<int64_t>(all.size());
  if (totalAddrs > placed) {
    c.beyond_addrs = totalAddrs - placed;
    c.beyond_bytes = totalBytes > placedBytes ? totalBytes - placedBytes : 0;
  }
}

const char kAvailabilityCsvNote[] =
    "the critical/error/warning/open columns count alerts OVERLAPPING this range (an alert raised before it and "
    "still open is counted here); the alerts report counts alerts RAISED inside the range, so the two totals "
    "differ by design";

std::string ReportErrorJson(const char* error) {
  std::string out = "{\"ok\":false,\"error\":";
  Str(&out, error);
  return out + "}";
}

std::string AvailabilityJson(const AvailabilityAnswer& a) {
  std::string out = Head("availability", a.from, a.to) + ",\"rows\":[";
  bool first = true;
  for (const AvailabilityReportRow& r : a.rows) {
    if (!first) out.push_back(',');
    first = false;
    out += "{\"did\":" + Int64ToText(r.did);
    StrMember(&out, "label", r.display_name);
    StrMember(&out, "address", r.primary_address);
    const auto group = a.groups.find(r.did);
    StrMember(&out, "group", group == a.groups.end() ? std::string() : group->second);
    Member(&out, "avail_known", r.avail_known ? "true" : "false");
    Member(&out, "uptime", r.avail_known ? JsonNumberOrNull(r.uptime_pct) : "null");
    Member(&out, "outages", r.avail_known ? Int64ToText(r.outages) : "null");
    Member(&out, "downtime", r.avail_known ? Int64ToText(r.downtime_s) : "null");
    IntMember(&out, "covered_s", r.covered_s);
    Member(&out, "coverage_pct", JsonNumberOrNull(CoveragePct(r.covered_s, a.from, a.to)));
    IntMember(&out, "monitored_since", r.monitored_since);
    StrMember(&out, "avail_reason", r.avail_known ? "ok" : r.status == 2 ? "not_monitored" : "unreadable");
    IntMember(&out, "critical", r.critical);
    IntMember(&out, "error", r.error);
    IntMember(&out, "warning", r.warning);
    IntMember(&out, "open", r.open);
    IntMember(&out, "mttr", r.mttr_s);
    out.push_back('}');
  }
  out.push_back(']');
  if (a.extras) {
    Member(&out, "days_known", !a.days.empty() && a.days.front().known ? "true" : "false");
    out += ",\"days\":[";
    first = true;
    for (const DayAvailability& d : a.days) {
      if (!first) out.push_back(',');
      first = false;
      out += "{\"day\":" + Int64ToText(d.day);
      Member(&out, "downtime", d.known ? Int64ToText(d.downtime) : "null");
      StrMember(&out, "worst", d.worst);
      Member(&out, "worst_downtime", d.known ? Int64ToText(d.worst_downtime) : "null");
      IntMember(&out, "covered_s", d.covered_s);
      IntMember(&out, "devices_covered", d.devices_covered);
      out.push_back('}');
    }
    out += "],\"ack\":{\"raised\":" + Int64ToText(a.clock.raised);
    IntMember(&out, "acked", a.clock.acked);
    IntMember(&out, "within15", a.clock.within15);
    IntMember(&out, "cleared", a.clock.cleared);
    IntMember(&out, "autoclear", a.clock.autoclear);
    IntMember(&out, "median_ack", a.clock.median_ack);
    IntMember(&out, "median_clear", a.clock.median_clear);
    out.push_back('}');
  }
  out += ",\"watch\":{\"since\":" + Int64ToText(a.watch.since) + ",\"gap_s\":" + Int64ToText(a.watch.gap_s) +
         ",\"blind_s\":" + Int64ToText(a.watch.blind_s) + "}}";
  return out;
}

std::string AvailabilityCsv(const AvailabilityAnswer& a) {
  std::string out =
      "device,address,uptime_pct,outages,downtime_s,critical,error,warning,open,mttr_s,covered_s,coverage_pct,"
      "watch_gap_s,watch_blind_s,watch_since\n";
  for (const AvailabilityReportRow& r : a.rows) {
    CsvAppendField(r.display_name, &out);
    out.push_back(',');
    CsvAppendField(r.primary_address, &out);
    out.push_back(',');
    if (r.avail_known) {
      out += JsonNumberOrNull(r.uptime_pct) + "," + Int64ToText(r.outages) + "," + Int64ToText(r.downtime_s) + ",";
    } else if (r.status == 2) {
      out += "not monitored,not monitored,not monitored,";
    } else {
      out += "unavailable,unavailable,unavailable,";
    }
    for (int64_t v : {r.critical, r.error, r.warning, r.open, r.mttr_s, r.covered_s}) {
      Num(&out, v);
      out.push_back(',');
    }
    out += JsonNumberOrNull(CoveragePct(r.covered_s, a.from, a.to));
    out += "," + Int64ToText(a.watch.gap_s) + "," + Int64ToText(a.watch.blind_s) + "," + Int64ToText(a.watch.since);
    out.push_back('\n');
  }
  out += "note,";
  CsvAppendField(kAvailabilityCsvNote, &out);
  out += ",,,,,,,,,,,,,\n";
  return out;
}

std::string AlertsJson(int64_t from, int64_t to, const std::vector<AlertCountsRow>& rows, const std::string& watch,
                       const AlertCountsRow* exempt) {
  std::string out = Head("alerts", from, to) + ",\"rows\":[";
  bool first = true;
  for (const AlertCountsRow& r : rows) {
    if (!first) out.push_back(',');
    first = false;
    out += "{\"did\":" + Int64ToText(r.did);
    StrMember(&out, "label", r.display_name);
    StrMember(&out, "address", r.primary_address);
    IntMember(&out, "critical", r.critical);
    IntMember(&out, "error", r.error);
    IntMember(&out, "warning", r.warning);
    IntMember(&out, "open", r.open);
    IntMember(&out, "raised", r.raised);
    out.push_back('}');
  }
  out += "]";
  if (exempt) out += ",\"exempt\":{\"raised\":" + Int64ToText(exempt->raised) + ",\"open\":" + Int64ToText(exempt->open) + "}";
  return out + watch + "}";
}

std::string AlertsCsv(const std::vector<AlertCountsRow>& rows) {
  std::string out = "device,address,critical,error,warning,open,raised\n";
  for (const AlertCountsRow& r : rows) {
    CsvAppendField(r.display_name, &out);
    out.push_back(',');
    CsvAppendField(r.primary_address, &out);
    for (int64_t v : {r.critical, r.error, r.warning, r.open, r.raised}) {
      out.push_back(',');
      Num(&out, v);
    }
    out.push_back('\n');
  }
  return out;
}

std::string SensorsJson(int64_t from, int64_t to, const std::vector<SensorRow>& rows, const std::string& watch) {
  std::string out = Head("sensors", from, to) + ",\"rows\":[";
  bool first = true;
  for (const SensorRow& r : rows) {
    if (!first) out.push_back(',');
    first = false;
    out += "{\"did\":" + Int64ToText(r.did);
    StrMember(&out, "device", r.device);
    StrMember(&out, "metric", r.metric);
    Member(&out, "avg", JsonNumberOrNull(r.avg));
    Member(&out, "min", JsonNumberOrNull(r.min));
    Member(&out, "max", JsonNumberOrNull(r.max));
    Member(&out, "last", JsonNumberOrNull(r.last));
    IntMember(&out, "samples", r.samples);
    IntMember(&out, "first_ts", r.first_ts);
    IntMember(&out, "last_ts", r.last_ts);
    IntMember(&out, "expected_samples", r.expected_samples);
    Member(&out, "coverage_pct", r.expected_samples > 0 ? JsonNumberOrNull(r.coverage_pct) : "null");
    StrMember(&out, "label", r.label);
    out.push_back('}');
  }
  return out + "]" + watch + "}";
}

std::string SensorsCsv(const std::vector<SensorRow>& rows) {
  std::string out = "device,metric,avg,min,max,last,samples,first_ts,last_ts,expected_samples,coverage_pct,label\n";
  for (const SensorRow& r : rows) {
    CsvAppendField(r.device, &out);
    out.push_back(',');
    CsvAppendField(r.metric, &out);
    for (double v : {r.avg, r.min, r.max, r.last}) out += "," + JsonNumberOrNull(v);
    out += "," + Int64ToText(r.samples) + "," + Int64ToText(r.first_ts) + "," + Int64ToText(r.last_ts) + ",";
    if (r.expected_samples > 0) {
      out += Int64ToText(r.expected_samples) + "," + JsonNumberOrNull(r.coverage_pct);
    } else {
      out.push_back(',');
    }
    out.push_back(',');
    CsvAppendField(r.label, &out);
    out.push_back('\n');
  }
  return out;
}

namespace {

std::string CountMembers(const int64_t (&counts)[8]) {
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (counts[i] <= 0) continue;
    if (!out.empty()) out.push_back(',');
    out += "\"" + std::to_string(i) + "\":" + Int64ToText(counts[i]);
  }
  return out;
}

}  // namespace

std::string DigestJson(int64_t from, int64_t to, const DigestTotals& t, const std::string& watch) {
  std::string out = Head("digest", from, to);
  out += ",\"kinds\":{" + CountMembers(t.kinds) + "},\"severities\":{" + CountMembers(t.severities) +
         "},\"notifications\":[";
  bool first = true;
  for (const ChannelCounts& c : t.channels) {
    if (!first) out.push_back(',');
    first = false;
    out += "{\"name\":";
    Str(&out, c.ncname);
    StrMember(&out, "ntype", c.ntype);
    IntMember(&out, "sent", c.sent);
    IntMember(&out, "failed", c.failed);
    IntMember(&out, "queued", c.queued);
    out.push_back('}');
  }
  return out + "]" + watch + "}";
}

std::string DigestCsv(const DigestTotals& t, const WatchGap& watch) {
  std::string out = "section,key,sent,failed,queued,count\n";
  for (int i = 0; i < 8; ++i) {
    if (t.kinds[i] > 0) out += "event_kind," + std::to_string(i) + ",,,," + Int64ToText(t.kinds[i]) + "\n";
  }
  for (int i = 0; i < 8; ++i) {
    if (t.severities[i] > 0) {
      out += "event_severity," + std::to_string(i) + ",,,," + Int64ToText(t.severities[i]) + "\n";
    }
  }
  for (const ChannelCounts& c : t.channels) {
    out += "channel,";
    CsvAppendField(c.ncname + " (" + c.ntype + ")", &out);
    out += "," + Int64ToText(c.sent) + "," + Int64ToText(c.failed) + "," + Int64ToText(c.queued) + ",\n";
  }
  out += "watch,since,,,," + Int64ToText(watch.since) + "\n";
  out += "watch,gap_s,,,," + Int64ToText(watch.gap_s) + "\n";
  out += "watch,blind_s,,,," + Int64ToText(watch.blind_s) + "\n";
  return out;
}

std::string TrafficJson(const TrafficAnswer& t, const std::string& watch) {
  std::string out = Head("traffic", t.from, t.to) + ",\"talkers\":[";
  bool first = true;
  size_t i = 0;
  for (const FlowFigureRow& r : t.talkers) {
    if (!first) out.push_back(',');
    first = false;
    out += "{\"addr\":";
    Str(&out, r.src);
    IntMember(&out, "bytes", r.bytes);
    IntMember(&out, "packets", r.packets);
    StrMember(&out, "cc", KeyAt(t.talker_cc, i++));
    out.push_back('}');
  }
  out += "],\"conversations\":[";
  first = true;
  i = 0;
  for (const FlowFigureRow& r : t.conversations) {
    if (!first) out.push_back(',');
    first = false;
    out += "{\"src\":";
    Str(&out, r.src);
    StrMember(&out, "dst", r.dst);
    IntMember(&out, "proto", r.proto);
    IntMember(&out, "dst_port", r.dst_port);
    IntMember(&out, "dscp", r.dscp);
    IntMember(&out, "bytes", r.bytes);
    IntMember(&out, "packets", r.packets);
    StrMember(&out, "src_cc", KeyAt(t.src_cc, i));
    StrMember(&out, "dst_cc", KeyAt(t.dst_cc, i++));
    out.push_back('}');
  }
  out += "],\"classes\":[";
  first = true;
  for (const FlowFigureRow& r : t.classes) {
    if (!first) out.push_back(',');
    first = false;
    out += "{\"dscp\":" + Int64ToText(r.dscp);
    IntMember(&out, "bytes", r.bytes);
    IntMember(&out, "packets", r.packets);
    out.push_back('}');
  }
  out.push_back(']');
  const TrafficCountries& c = t.countries;
  if (c.ok) {
    out += CountryRowsJson(c.topn, static_cast<uint64_t>(c.total_bytes), static_cast<uint64_t>(c.total_addrs),
                           c.complete_bytes, c.rows, static_cast<uint64_t>(c.beyond_bytes),
                           static_cast<uint64_t>(c.beyond_addrs));
  }
  out += CountryDbStateJson(std::vector<std::pair<std::string, std::string>>(c.names.begin(), c.names.end()),
                            nullptr);
  if (!t.note.empty()) StrMember(&out, "flow_detail_note", t.note);
  if (!t.apps_ok) {
    out += ",\"applications\":{\"state\":\"unavailable\"}";
  } else {
    out += ",\"applications\":{\"state\":\"ok\",\"rows\":[";
    int64_t bytes = 0, minutes = 0;
    first = true;
    for (const FlowAppRow& r : t.apps) {
      if (!first) out.push_back(',');
      first = false;
      out += "{\"app\":";
      Str(&out, r.app);
      IntMember(&out, "proto", r.proto);
      IntMember(&out, "port", r.port);
      IntMember(&out, "cls", r.cls);
      IntMember(&out, "bytes", r.bytes);
      IntMember(&out, "packets", r.packets);
      out.push_back('}');
      bytes += r.bytes;
      if (r.cls == 4) minutes += r.minutes;
    }
    out += "]";
    IntMember(&out, "bytes", bytes);
    IntMember(&out, "over_minutes", minutes);
    IntMember(&out, "since", t.apps_since);
    out.push_back('}');
  }
  return out + watch + "}";
}

std::string TrafficCsv(const TrafficAnswer& t) {
  std::string out = "section,a,b,proto,dst_port,dscp,bytes,packets\n";
  for (const FlowFigureRow& r : t.talkers) {
    out += "talker,";
    CsvAppendField(r.src, &out);
    out += ",,,,," + Int64ToText(r.bytes) + "," + Int64ToText(r.packets) + "\n";
  }
  for (const FlowFigureRow& r : t.conversations) {
    out += "conversation,";
    CsvAppendField(r.src, &out);
    out.push_back(',');
    CsvAppendField(r.dst, &out);
    out += "," + Int64ToText(r.proto) + "," + Int64ToText(r.dst_port) + "," + Int64ToText(r.dscp) + "," +
           Int64ToText(r.bytes) + "," + Int64ToText(r.packets) + "\n";
  }
  for (const FlowFigureRow& r : t.classes) {
    out += "class,,,,," + Int64ToText(r.dscp) + "," + Int64ToText(r.bytes) + "," + Int64ToText(r.packets) + "\n";
  }
  if (!t.apps_ok) {
    out += "note,Applications could not be read this time.,,,,,,\n";
  } else {
    int64_t otherBytes = 0, otherPackets = 0;
    bool other = false;
    for (const FlowAppRow& r : t.apps) {
      if (r.cls == 0 || r.cls == 4) {
        other = true;
        otherBytes += r.bytes;
        otherPackets += r.packets;
        continue;
      }
      out += "app,";
      CsvAppendField(r.app, &out);
      out += ",," + Int64ToText(r.proto) + "," + Int64ToText(r.port) + ",," + Int64ToText(r.bytes) + "," +
             Int64ToText(r.packets) + "\n";
    }
    if (other) out += "app,Other,,,,," + Int64ToText(otherBytes) + "," + Int64ToText(otherPackets) + "\n";
  }
  TrafficCountriesCsv(t.countries, &out);
  if (!t.note.empty()) {
    out += "note,";
    CsvAppendField(t.note, &out);
    out += ",,,,,,\n";
  }
  return out;
}
