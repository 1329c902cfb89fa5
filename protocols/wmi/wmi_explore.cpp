#include "protocols/wmi/wmi_explore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "service/text/json_text.h"
#include "service/text/utf8_cut.h"
#include "web/format/value_format.h"

namespace {

constexpr size_t kNameMax = 128;
constexpr size_t kWqlMax = 1024;
constexpr size_t kTextMax = 256;
constexpr size_t kDescrMax = 200;
constexpr size_t kGroupClassCap = 200;
constexpr size_t kValuesSent = 8;

std::string Trim(const std::string& text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t a = 0, b = text.size();
  while (a < b && blank(text[a])) ++a;
  while (b > a && blank(text[b - 1])) --b;
  return text.substr(a, b - a);
}

std::string Lower(const std::string& text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Lower case, each run of white space one blank, none leading or trailing.
std::string NormalisedWql(const std::string& wql) {
  std::string out;
  bool pending = false;
  for (char c : Lower(wql)) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
      pending = !out.empty();
      continue;
    }
    if (pending) out += ' ';
    pending = false;
    out += c;
  }
  return out;
}

WmiExploreRequest Trimmed(const WmiExploreRequest& request) {
  WmiExploreRequest r = request;
  r.wmiNamespace = Trim(r.wmiNamespace);
  r.wmiClass = Trim(r.wmiClass);
  r.wql = Trim(r.wql);
  if (r.wmiNamespace.empty()) r.wmiNamespace = "root\\cimv2";
  return r;
}

void Quoted(std::string* out, const std::string& text) {
  *out += '"';
  JsonEscapeAppend(out, text);
  *out += '"';
}

const char* Bool(bool v) { return v ? "true" : "false"; }

std::string Format(const char* format, double a, double b) {
  char text[96];
  snprintf(text, sizeof text, format, a, b);
  return text;
}

void PropertyJson(std::string* out, WmiPropertyEntry& p, size_t rowCap, bool* answerTruncated) {
  DeriveUnitAndXform(p.units, &p.unit, &p.xform);
  const nv_unit_t* entry = FindUnit(p.units);
  p.sampleTexts.clear();
  if (p.samples.size() > rowCap) {
    p.samples.resize(rowCap);
    *answerTruncated = true;
  }
  for (std::string& sample : p.samples) {
    bool cut = false;
    sample = TruncateUtf8Bytes(sample, kTextMax, &cut);
    if (cut) p.truncated = true;
    double value = 0;
    if (!cut && p.numeric && ParseStrictNumber(sample, &value)) {
      if (entry && entry->offset != 0) value = value * entry->scale + entry->offset;
      p.sampleTexts.push_back(FormatValueWithUnit(p.unit, value));
    } else {
      p.sampleTexts.push_back(sample);
    }
  }
  p.map = p.numeric ? std::string() : SuggestValueMap(p.values);
  for (std::string& v : p.values) {
    bool cut = false;
    v = TruncateUtf8Bytes(v, kTextMax, &cut);
    if (cut) p.truncated = true;
  }
  *out += '{';
  JsonStringField(out, "name", p.name);
  *out += ',';
  JsonStringField(out, "cimtype", p.cimtype);
  *out += ',';
  JsonStringField(out, "units", p.units);
  *out += ',';
  JsonStringField(out, "unit", p.unit);
  *out += ',';
  JsonStringField(out, "xform", p.xform);
  *out += ",\"numeric\":";
  *out += Bool(p.numeric);
  *out += ",\"key\":";
  *out += Bool(p.key);
  *out += ',';
  JsonStringArray(out, "samples", p.samples, p.samples.size());
  *out += ',';
  JsonStringArray(out, "sample_text", p.sampleTexts, p.sampleTexts.size());
  *out += ',';
  JsonStringArray(out, "values", p.values, kValuesSent);
  *out += ',';
  JsonStringField(out, "map", p.map);
  *out += ",\"truncated\":";
  *out += Bool(p.truncated);
  *out += '}';
}

int InstanceAnswer(IWmiEnumerator* enumerator, const WmiExploreRequest& request, int32_t rowCap, int32_t propertyCap,
                   std::string* out) {
  WmiExploreRequest ask = request;
  ask.rowCap = rowCap + 1;
  ask.propertyCap = propertyCap;
  std::string key;
  std::vector<std::string> labels;
  std::vector<WmiPropertyEntry> properties;
  int truncatedFlag = 0;
  if (enumerator->ListInstances(ask, &key, &labels, &properties, &truncatedFlag) < 0) {
    std::string code;
    std::string message = enumerator->LastError(&code);
    *out = WmiExploreErrorJson(code.empty() ? "query_failed" : code,
                               message.empty() ? "The query could not run." : message);
    return -1;
  }
  const bool rowcap = labels.size() > static_cast<size_t>(rowCap);
  if (rowcap) labels.resize(static_cast<size_t>(rowCap));
  bool truncated = rowcap || truncatedFlag != 0;
  std::string& o = *out;
  o = "{\"ok\":true,";
  JsonStringField(&o, "ns", request.wmiNamespace);
  o += ',';
  JsonStringField(&o, "class", request.wmiClass);
  o += ',';
  JsonStringField(&o, "wql", request.wql);
  o += ',';
  JsonStringField(&o, "key", key);
  o += ',';
  JsonStringArray(&o, "instances", labels, labels.size());
  o += ",\"rows\":" + std::to_string(labels.size()) + ",\"rowcap\":" + Bool(rowcap) + ",\"props\":[";
  bool first = true;
  for (WmiPropertyEntry& p : properties) {
    if (o.size() >= kWmiExploreAnswerStop) {
      truncated = true;
      break;
    }
    if (!first) o += ',';
    first = false;
    PropertyJson(&o, p, static_cast<size_t>(rowCap), &truncated);
  }
  o += "],\"truncated\":";
  o += Bool(truncated);
  o += ",\"took_ms\":" + std::to_string(enumerator->ElapsedMs()) + "}";
  return 0;
}

int ClassAnswer(IWmiEnumerator* enumerator, const WmiExploreRequest& request, std::string* out) {
  std::vector<WmiClassEntry> classes;
  if (enumerator->ListClasses(request.wmiNamespace, &classes) < 0) {
    std::string code;
    std::string message = enumerator->LastError(&code);
    *out = WmiExploreErrorJson(code.empty() ? "query_failed" : code,
                               message.empty() ? "The namespace could not be read." : message);
    return -1;
  }
  std::vector<std::string> namespaces;
  enumerator->ListNamespaces(&namespaces);
  bool truncated = classes.size() > kWmiBrowseClassCap || enumerator->TimedOut();
  if (classes.size() > kWmiBrowseClassCap) classes.resize(kWmiBrowseClassCap);
  std::string& o = *out;
  o = "{\"ok\":true,";
  JsonStringField(&o, "ns", request.wmiNamespace);
  o += ',';
  JsonStringArray(&o, "namespaces", namespaces, kWmiBrowseNamespaceCap);
  o += ",\"groups\":[";
  bool firstGroup = true;
  for (const WmiBrowseGroupRow& g : WmiBrowseGroupTable()) {
    std::string list;
    size_t written = 0;
    for (const WmiClassEntry& c : classes) {
      if (c.group != g.key) continue;
      if (written >= kGroupClassCap || o.size() + list.size() >= kWmiExploreAnswerStop) {
        truncated = true;
        break;
      }
      if (written > 0) list += ',';
      list += '{';
      JsonStringField(&list, "name", c.name);
      list += ',';
      JsonStringField(&list, "descr", TruncateUtf8Bytes(c.description, kDescrMax, nullptr));
      list += ",\"instances\":" + std::to_string(c.instances > kWmiBrowseCountCap ? kWmiBrowseCountCap : c.instances);
      list += '}';
      ++written;
    }
    if (written == 0) continue;
    if (!firstGroup) o += ',';
    firstGroup = false;
    o += '{';
    JsonStringField(&o, "key", g.key);
    o += ',';
    JsonStringField(&o, "name", g.name);
    o += ',';
    JsonStringField(&o, "descr", g.descr);
    o += ",\"count\":" + std::to_string(written) + ",\"classes\":[" + list + "]}";
  }
  o += "],\"truncated\":";
  o += Bool(truncated);
  o += ",\"took_ms\":" + std::to_string(enumerator->ElapsedMs()) + "}";
  return 0;
}

}  // namespace

const std::vector<WmiBrowseGroupRow>& WmiBrowseGroupTable() {
  static const std::vector<WmiBrowseGroupRow> table = {
      {"hardware", "Hardware",
       "Thermal zones, fans, batteries, processors, memory and the BIOS -- what the machine itself reports."},
      {"storage", "Storage", "Disks, volumes and logical drives: free space, size and queue depth."},
      {"network", "Network", "Adapters, their configuration, and per-interface byte and error counters."},
      {"services", "Services",
       "Windows services, one row per service. Pick State and the explorer suggests a map= for it."},
      {"processes", "Processes",
       "Running processes and their per-process counters. Hundreds of rows: the instance cap applies."},
      {"os", "Operating system", "Whole-machine totals: uptime, memory configuration and installed updates."},
      {"perf", "Performance counters",
       "Pre-computed Windows performance counters, read live from this host. One class per counter set, one row "
       "per instance."},
      {"apps", "Applications",
       "SQL Server, IIS, Exchange, ASP.NET, Hyper-V and failover-cluster counter sets -- present only when that "
       "product is installed."},
      {"eventlog", "Event log",
       "Counted only, never listed. An unfiltered query over Win32_NTLogEvent reads the entire event log and is the "
       "single most expensive query on a Windows box, so this class is described only when you supply a WQL with a "
       "WHERE clause."},
  };
  return table;
}

int32_t WmiExploreRowCap(int32_t asked) {
  if (asked <= 0) return 25;
  return asked > 200 ? 200 : asked;
}

int32_t WmiExplorePropertyCap(int32_t asked) {
  if (asked <= 0) return 120;
  return asked > 400 ? 400 : asked;
}

std::string WmiExploreRefusal(const WmiExploreRequest& asked) {
  const WmiExploreRequest r = Trimmed(asked);
  if (r.did <= 0) return "A device id is required.";
  if (r.wmiNamespace.size() > kNameMax || !IsWmiName(r.wmiNamespace)) {
    return "That namespace is not a WMI namespace name. Use letters, digits, underscores and backslashes, for "
           "example root\\cimv2.";
  }
  if (r.wmiClass.size() > kNameMax || !IsWmiName(r.wmiClass)) {
    return "That class is not a WMI class name. Use letters, digits and underscores, for example Win32_LogicalDisk.";
  }
  if (r.wql.size() > kWqlMax) return "That query is too long.";
  if (r.wql.find(';') != std::string::npos) return "One statement only -- remove the semicolon.";
  const std::string wql = NormalisedWql(r.wql);
  if ((Lower(r.wmiClass) == "win32_ntlogevent" || wql.find("win32_ntlogevent") != std::string::npos) &&
      wql.find(" where ") == std::string::npos) {
    return "Win32_NTLogEvent is only readable with a filter. An unfiltered query reads the whole event log, which "
           "can take minutes and load the host. Use the advanced WQL box with a WHERE clause, for example: SELECT * "
           "FROM Win32_NTLogEvent WHERE Logfile='System' AND EventType=1 AND TimeWritten > "
           "'20260101000000.000000+000'";
  }
  return "";
}

int WmiExploreJson(IWmiEnumerator* enumerator, const WmiExploreRequest& asked, std::string* out) {
  if (!out) return -1;
  const std::string refusal = WmiExploreRefusal(asked);
  if (!refusal.empty()) {
    *out = WmiExploreErrorJson("bad_args", refusal);
    return -1;
  }
  const WmiExploreRequest request = Trimmed(asked);
  const int32_t rowCap = WmiExploreRowCap(request.rowCap);
  const int32_t propertyCap = WmiExplorePropertyCap(request.propertyCap);
  if (!enumerator) {
    *out = WmiExploreErrorJson("wmi_unavailable", "No WMI enumerator is available in this build.");
    return -1;
  }
  if (!request.wmiClass.empty() || !request.wql.empty()) {
    return InstanceAnswer(enumerator, request, rowCap, propertyCap, out);
  }
  return ClassAnswer(enumerator, request, out);
}

bool IsHealthyWord(const std::string& word) {
  const std::string w = Lower(word);
  for (const char* healthy :
       {"running", "ok", "started", "enabled", "online", "normal", "true", "up", "active", "healthy"}) {
    if (w == healthy) return true;
  }
  return false;
}

void JsonStringField(std::string* out, const char* name, const std::string& value) {
  *out += '"';
  *out += name;
  *out += "\":";
  Quoted(out, value);
}

void JsonStringArray(std::string* out, const char* name, const std::vector<std::string>& list, size_t n) {
  *out += '"';
  *out += name;
  *out += "\":[";
  for (size_t i = 0; i < list.size() && i < n; ++i) {
    if (i > 0) *out += ',';
    Quoted(out, list[i]);
  }
  *out += ']';
}

std::string WmiExploreErrorJson(const std::string& code, const std::string& message) {
  std::string out = "{\"ok\":false,";
  JsonStringField(&out, "error", code);
  out += ',';
  JsonStringField(&out, "message", message);
  out += '}';
  return out;
}

std::string TruncateUtf8Bytes(const std::string& text, size_t maxBytes, bool* cut) {
  if (text.size() <= maxBytes) return text;
  if (cut) *cut = true;
  return text.substr(0, Utf8CutLength(text, maxBytes)) + "\xE2\x80\xA6";
}

void DeriveUnitAndXform(const std::string& units, std::string* unit, std::string* xform) {
  if (!unit || !xform) return;
  unit->clear();
  xform->clear();
  const nv_unit_t* e = FindUnit(units);
  if (!e) return;
  const std::string label = e->label ? e->label : "";
  if (e->offset != 0 || std::isnan(e->offset)) {
    switch (e->unitClass) {
      case kUnitPercent: *unit = "percent"; break;
      case kUnitTemperature: *unit = "celsius"; break;
      case kUnitDuration: *unit = "seconds"; break;
      case kUnitBytes: *unit = "bytes"; break;
      case kUnitBytesPerSec: *unit = "bytes/s"; break;
      case kUnitBitsPerSec: *unit = "bps"; break;
      default: *unit = label; break;
    }
    *xform = Format("scale=%g;offset=%g", e->scale, e->offset);
    return;
  }
  switch (e->unitClass) {
    case kUnitPercent: *unit = "percent"; break;
    case kUnitTemperature: *unit = "celsius"; break;
    case kUnitBool: *unit = "bool"; break;
    case kUnitCount: *unit = label.empty() ? "count" : label; break;
    case kUnitPlain: *unit = label.empty() ? "value" : label; break;
    default: *unit = label; break;
  }
}

std::string SuggestValueMap(const std::vector<std::string>& values) {
  if (values.empty() || values.size() > 8) return "";
  std::vector<std::string> sorted = values;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const std::string& a, const std::string& b) { return Lower(a) < Lower(b); });
  std::string choice = sorted.front();
  for (const std::string& v : sorted) {
    if (IsHealthyWord(v)) {
      choice = v;
      break;
    }
  }
  if (choice.empty() || choice.size() > 64 || choice.find_first_of(",;:") != std::string::npos) return "";
  return choice + ":1,*:0";
}
