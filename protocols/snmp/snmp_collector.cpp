// The "snmp" collector and its table-column helpers.
#include "protocols/snmp/snmp_collector.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "collect/collect_context.h"
#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/settings/settings_text.h"
#include "protocols/snmp/snmp_failure.h"
#include "protocols/snmp/snmp_requests.h"
#include "protocols/snmp/snmp_v3.h"

int SnmpWalkAny(bool v3, const std::string& host, int port, const SnmpUsmParams& user, const std::string& community,
                int timeoutMs, const OidArcs& root, int maxRows, int maxRepetitions, SnmpVarbindList* list,
                int64_t deadline) {
  if (v3) return SnmpV3Walk(host, port, user, timeoutMs, root, maxRows, list, deadline);
  int n = SnmpBulkWalk(host, port, community.c_str(), timeoutMs, root, maxRows, maxRepetitions, list, deadline);
  if (n == 0) n = SnmpWalk(host, port, community.c_str(), timeoutMs, root, maxRows, list, deadline);
  return n;
}

bool SnmpValueToNumber(const snmp_varbind_t& b, bool lenient, double* out) {
  switch (b.kind) {
    case snmp_varbind_t::kInteger:
      *out = static_cast<double>(b.number);
      return true;
    case snmp_varbind_t::kCounter32:
    case snmp_varbind_t::kGauge32:
    case snmp_varbind_t::kTimeTicks:
    case snmp_varbind_t::kCounter64:
      *out = static_cast<double>(b.Unsigned());
      return true;
    case snmp_varbind_t::kOctetString:
      break;
    default:
      return false;
  }
  if (b.text.empty()) return false;
  const char* s = b.text.c_str();
  char* end = nullptr;
  double v = std::strtod(s, &end);
  if (end != s && *end == '\0') {
    *out = v;
    return true;
  }
  if (!lenient) return false;
  for (const char* p = s; *p != '\0'; ++p) {
    bool start = std::isdigit(static_cast<unsigned char>(*p)) ||
                 ((*p == '+' || *p == '-' || *p == '.') && std::isdigit(static_cast<unsigned char>(p[1])));
    if (!start) continue;
    v = std::strtod(p, &end);
    if (end != p) {
      *out = v;
      return true;
    }
  }
  return false;
}

void BuildInstanceValueMap(const SnmpVarbindList& rows, const OidArcs& column, std::map<std::string, int64_t>* out) {
  for (const snmp_varbind_t& r : rows) {
    std::string key = OidSuffixAfterPrefix(r.name, column);
    double v = 0;
    if (key.empty() || !SnmpValueToNumber(r, false, &v)) continue;
    (*out)[key] = static_cast<int64_t>(std::trunc(v));
  }
}

double PowerOfTen(int n) { return n >= 0 ? std::pow(10.0, n) : 1.0 / std::pow(10.0, -n); }

namespace {

std::string LabelKey(const SnmpColumnOptions& o, const std::string& instance) {
  if (!o.labelLast) return instance;
  size_t dot = instance.rfind('.');
  return dot == std::string::npos ? instance : instance.substr(dot + 1);
}

std::string RowLabel(const SnmpColumnOptions& o, const std::map<std::string, std::string>& labels,
                     const std::string& instance) {
  auto it = labels.find(LabelKey(o, instance));
  return it != labels.end() && !it->second.empty() ? it->second : instance;
}

const char* ReasonForKind(int32_t kind) {
  switch (kind) {
    case snmp_varbind_t::kNoSuch:
      return "the agent answered noSuchInstance for its value";
    case snmp_varbind_t::kEndOfMibView:
      return "the agent answered endOfMibView for its value";
    case snmp_varbind_t::kNull:
      return "the agent returned an empty (NULL) value";
    default:
      return "the agent returned a value that is not a number";
  }
}

}  // namespace

void RecordSkippedRow(SnmpColumnOptions* o, const std::map<std::string, std::string>& labels,
                      const std::string& instance, const std::string& reason) {
  std::string name = RowLabel(*o, labels, instance);
  o->skippedLabels.push_back(name);
  o->skippedInstances.push_back(instance);
  o->skippedReasons.push_back(name + ": " + reason);
}

int BuildWalkReadings(const SnmpVarbindList& valueRows, const OidArcs& valueOid, const SnmpVarbindList& labelRows,
                      const OidArcs& labelOid, SnmpColumnOptions* o, std::vector<nv_reading_t>* readings) {
  std::map<std::string, std::string> labels;
  for (const snmp_varbind_t& r : labelRows) {
    std::string key = OidSuffixAfterPrefix(r.name, labelOid);
    if (!key.empty()) labels[key] = r.kind == snmp_varbind_t::kOctetString ? r.text : std::string();
  }
  std::map<std::string, int64_t> scale, prec, filter, mult;
  BuildInstanceValueMap(o->scaleRows, o->scaleOid, &scale);
  BuildInstanceValueMap(o->precRows, o->precOid, &prec);
  BuildInstanceValueMap(o->filterRows, o->filterOid, &filter);
  BuildInstanceValueMap(o->multRows, o->multOid, &mult);
  int added = 0;
  for (const snmp_varbind_t& r : valueRows) {
    std::string key = OidSuffixAfterPrefix(r.name, valueOid);
    if (key.empty()) continue;
    if (!o->filterOid.empty()) {
      auto f = filter.find(key);
      if (f == filter.end() || f->second != o->filterValue) continue;
    }
    double v = 0;
    if (!SnmpValueToNumber(r, o->lenient, &v)) {
      RecordSkippedRow(o, labels, key, ReasonForKind(r.kind));
      continue;
    }
    if (!o->scaleOid.empty()) {
      auto s = scale.find(key);
      if (s != scale.end() && s->second >= 1 && s->second <= 17) v *= PowerOfTen(3 * static_cast<int>(s->second - 9));
    }
    if (!o->precOid.empty()) {
      auto p = prec.find(key);
      if (p != prec.end() && p->second >= 1 && p->second <= 9) v /= PowerOfTen(static_cast<int>(p->second));
    }
    if (!o->multOid.empty()) {
      auto m = mult.find(key);
      if (m == mult.end() || m->second < 1) {
        RecordSkippedRow(o, labels, key, "no usable multiplier (" + FormatOid(o->multOid) + ") for this row");
        continue;
      }
      v *= static_cast<double>(m->second);
    }
    nv_reading_t reading;
    reading.instance = key;
    reading.label = RowLabel(*o, labels, key);
    reading.value = v;
    readings->push_back(std::move(reading));
    ++added;
  }
  return added;
}

namespace {

// Why a GET gave no number: the transport's failure, else what the agent
// answered.
std::string GetFailure(const CollectJob& job, const SnmpPollSettings& cfg, int rc, const SnmpVarbindList& reply) {
  const std::string why = SnmpFailureSentence(job.address, cfg.port, cfg.timeoutMs);
  if (rc != 0 && !why.empty()) return why;
  if (rc != 0 || reply.empty())
    return "No answer from the SNMP agent at " + job.address + " within the time-out of " +
           std::to_string(cfg.timeoutMs) + " ms";
  const snmp_varbind_t& b = reply.front();
  if (b.kind == snmp_varbind_t::kNoSuch)
    return "No such object: the agent at " + job.address + " has no " + job.oid +
           " (noSuchObject or noSuchInstance); the device does not offer this value or the community's view hides it";
  if (b.kind == snmp_varbind_t::kEndOfMibView) return "No such object: the agent at " + job.address +
                                                        " answered endOfMibView for " + job.oid;
  return "Not a number: the agent at " + job.address + " answered " + job.oid + " with a value that is not a number";
}

// Why a walk gave no rows: the transport's failure, else an empty subtree.
std::string WalkFailure(const CollectJob& job, const SnmpPollSettings& cfg) {
  const std::string why = SnmpFailureSentence(job.address, cfg.port, cfg.timeoutMs);
  if (!why.empty()) return why;
  return "No such object: the agent at " + job.address + " has no rows under " + job.oid +
         "; the device does not offer this table or the community's view hides it";
}

}  // namespace

const SnmpPollSettings& SnmpSettingsOf(const void* context) {
  static const SnmpPollSettings kDefaults;
  return context ? *static_cast<const SnmpPollSettings*>(context) : kDefaults;
}

const std::string& SnmpJobCommunity(const CollectJob& job, const SnmpPollSettings& cfg) {
  return job.community.empty() ? cfg.community : job.community;
}

SnmpUsmParams SnmpJobUser(const CollectJob& job) {
  SnmpUsmParams user;
  if (job.v3_user.empty()) return user;
  user.user = job.v3_user;
  user.authProtocol = job.v3_auth;
  user.authPassphrase = job.v3_apass;
  user.privProtocol = job.v3_priv;
  user.privPassphrase = job.v3_ppass;
  return user;
}

int SnmpGetReading(const CollectJob& job, const SnmpPollSettings& cfg, int rc, const SnmpVarbindList& reply,
                   std::vector<nv_reading_t>* readings) {
  const bool lenient = SettingGet(job.cfg, "parse", "") == "number";
  double v = 0;
  if (rc != 0 || reply.empty() || !SnmpValueToNumber(reply.front(), lenient, &v))
    return CollectFailed(GetFailure(job, cfg, rc, reply));
  nv_reading_t reading;
  reading.value = v;
  readings->push_back(std::move(reading));
  return 0;
}

int CollectSnmp(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings) {
  if (readings == nullptr || job.method != "snmp") return -1;
  if (job.address.empty()) return CollectFailed("Not asked: the device has no address to send SNMP requests to");
  if (job.oid.empty()) return CollectFailed("Not asked: this SNMP sensor names no OID to read");
  SnmpClearFailure();
  const SnmpPollSettings& cfg = SnmpSettingsOf(context);
  const std::string& community = SnmpJobCommunity(job, cfg);
  const bool v3 = !job.v3_user.empty();
  const SnmpUsmParams user = SnmpJobUser(job);
  const bool lenient = SettingGet(job.cfg, "parse", "") == "number";
  const OidArcs oid = ParseOidText(job.oid);

  if (!job.walk) {
    SnmpVarbindList reply;
    int rc = v3 ? SnmpV3Get(job.address, cfg.port, user, cfg.timeoutMs, {oid}, &reply)
                : SnmpGet(job.address, cfg.port, community.c_str(), cfg.timeoutMs, {oid}, &reply);
    return SnmpGetReading(job, cfg, rc, reply, readings);
  }

  const int maxrep = job.maxrep < 1 ? 10 : job.maxrep;
  // The thread's collection deadline, set when this sensor's collection
  // began; the job's own is from the pass's start and is stale by the time a
  // serial pass reaches a later sensor.
  const int64_t own = CollectDeadlineMs();
  const int64_t deadline = own > 0 ? own : job.deadline_tick;
  auto walk = [&](const OidArcs& root, SnmpVarbindList* rows) {
    SnmpWalkAny(v3, job.address, cfg.port, user, community, cfg.timeoutMs, root, cfg.maxRows, maxrep, rows, deadline);
  };
  SnmpVarbindList valueRows;
  walk(oid, &valueRows);
  if (valueRows.empty()) return CollectFailed(WalkFailure(job, cfg));
  SnmpVarbindList labelRows;
  OidArcs labelOid;
  if (!job.snmp_index.empty()) {
    labelOid = ParseOidText(job.snmp_index);
    walk(labelOid, &labelRows);
  }
  SnmpColumnOptions o;
  o.lenient = lenient;
  o.labelLast = SettingGet(job.cfg, "label_key", "") == "last";
  auto column = [&](const char* key, OidArcs* columnOid, SnmpVarbindList* rows) {
    std::string text = SettingGet(job.cfg, key, "");
    if (text.empty()) return;
    *columnOid = ParseOidText(text);
    walk(*columnOid, rows);
  };
  column("mult_oid", &o.multOid, &o.multRows);
  column("scale_oid", &o.scaleOid, &o.scaleRows);
  column("prec_oid", &o.precOid, &o.precRows);
  column("filter_oid", &o.filterOid, &o.filterRows);
  if (!o.filterOid.empty()) o.filterValue = SettingGetInt(job.cfg, "filter_val", 0);
  int added = BuildWalkReadings(valueRows, oid, labelRows, labelOid, &o, readings);
  if (added <= 0) {
    std::string why = "No usable row: none of the " + std::to_string(valueRows.size()) + " row(s) under " + job.oid +
                      " of the agent at " + job.address +
                      (o.filterOid.empty() ? " gave a number" : " passed the row filter with a number");
    if (!o.skippedReasons.empty()) why += " (" + o.skippedReasons.front() + ")";
    return CollectFailed(why);
  }
  if (!o.skippedReasons.empty()) {
    CollectNote note;
    note.missing_labels = o.skippedLabels;
    note.missing_instances = o.skippedInstances;
    note.missing_reasons = o.skippedReasons;
    note.Publish();
  }
  return 0;
}
