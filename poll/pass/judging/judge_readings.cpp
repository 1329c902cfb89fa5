// Judging the readings of a successful collection.
#include "poll/pass/judging/judge_readings.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <set>

#include "alerts/incidents/severity_words.h"
#include "collect/results/series_keys.h"
#include "collect/results/state_text.h"
#include "collect/settings/flat_json.h"
#include "collect/settings/settings_text.h"
#include "collect/settings/threshold_keys.h"
#include "poll/pass/judging/baseline_stats.h"
#include "poll/pass/judging/counter_rate.h"
#include "poll/pass/due_sensor_row.h"
#include "poll/pass/job_preparation.h"
#include "poll/pass/judging/threshold_rules.h"
#include "web/format/value_format.h"

namespace {

constexpr int64_t kMemoryS = 86400;

std::string NameOf(const nv_reading_t& r) { return r.label.empty() ? r.instance : r.label; }

// As printf's "%g" writes it (to_chars in the general form, precision 6).
std::string Number(double v) {
  char buf[64];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
  return std::string(buf, r.ptr);
}

// The operator the polarity is taken from.
std::string PolarityOperator(const std::vector<ThresholdRule>* rules) {
  if (!rules) return "";
  for (const ThresholdRule& r : *rules)
    if (r.op != "~" && (r.severity == "warning" || r.severity == "critical")) return r.op;
  for (const ThresholdRule& r : *rules)
    if (r.op != "~") return r.op;
  return "";
}

std::string Direction(const std::string& op) {
  if (op == "<" || op == "<=") return " below ";
  if (op == ">" || op == ">=") return " above ";
  return "";
}

}  // namespace

std::set<std::string> WantedInstances(const std::string& overrideText) {
  std::set<std::string> wanted;
  const std::string list = JsonFieldGet(overrideText, "instances", "");
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t end = list.find(',', pos);
    if (end == std::string::npos) end = list.size();
    if (end > pos) wanted.insert(list.substr(pos, end - pos));
    pos = end + 1;
  }
  return wanted;
}

InstanceMemory::InstanceMemory(const std::string& state, int64_t now) : now_(now) {
  ParseSeenMarks(state, &lastSeen_);
  std::map<std::string, std::vector<std::pair<std::string, int64_t>>> marks;
  ParseInstanceMarks(state, &marks);
  for (const auto& [name, list] : marks)
    if (!list.empty()) statuses_[name] = Entry{list.front().first, list.front().second};
}

InstanceMemory::Entry InstanceMemory::Stored(const std::string& name) const {
  const auto it = statuses_.find(name);
  return it == statuses_.end() ? Entry() : it->second;
}

InstanceMemory::Entry InstanceMemory::Recall(const std::string& name) const {
  Entry e = Stored(name);
  if (e.status.empty() || now_ - e.time > kMemoryS) return Entry();
  return e;
}

bool RememberedWorst::Note(const std::string& instance) {
  if (!memory) return false;
  const InstanceMemory::Entry e = memory->Recall(instance);
  const int rank = SeverityRank(e.status);
  if (rank <= SeverityRank("ok")) return false;
  if (rank > SeverityRank(status)) {
    status = e.status;
    name = instance;
  }
  return true;
}

void JudgeReadings(const DueSensorRow& row, const CollectJob& job, std::vector<nv_reading_t> readings,
                   const CollectNote& note, const JudgingInputs& in, int64_t now, int64_t sampleTime,
                   std::map<std::string, double>* series, JudgedReadings* out) {
  *out = JudgedReadings();
  const std::string& old = row.rate_state;
  const std::set<std::string> wanted = WantedInstances(row.override_text);
  const bool require = job.cfg.find("wmi_require_instances") != std::string::npos &&
                       SettingGet(job.cfg, "wmi_require_instances", "") == "1";
  const auto isWanted = [&](const std::string& key) { return wanted.empty() || wanted.count(key) != 0; };

  // 1. Present and failed instances.
  std::set<std::string> present;
  std::map<std::string, std::string> failed;  // name -> detail
  std::vector<std::string> failedOrder;
  if (!(require && wanted.empty())) {
    for (const nv_reading_t& r : readings)
      if (!r.instance.empty() && isWanted(r.instance)) present.insert(NameOf(r));
    for (size_t i = 0; i < note.missing_instances.size(); ++i) {
      const std::string& key = note.missing_instances[i];
      if (key.empty()) continue;
      const std::string name = note.missing_labels.size() > i && !note.missing_labels[i].empty()
                                   ? note.missing_labels[i]
                                   : key;
      if (!wanted.empty() && !wanted.count(name)) continue;
      if (present.count(key) || present.count(name) || failed.count(name)) continue;
      failed[name] = note.missing_reasons.size() > i ? note.missing_reasons[i] : std::string();
      failedOrder.push_back(name);
    }
  }

  // 2. Counters, utilisation, wanted and required instances.
  const bool counter = row.value_type == "counter" || row.value_type == "util";
  const bool util = row.value_type == "util";
  std::string base = old;
  if (counter || require || !wanted.empty()) {
    if (require && wanted.empty()) readings.clear();
    const double multiplier = util || NormalizeUnitName(row.unit) == "octets" ? 8.0 : 1.0;
    const bool wraps = CounterWraps32(job.method, job.oid);
    const auto speedsIt = in.speeds.find(row.did);
    std::string samples;
    std::vector<nv_reading_t> kept;
    for (const nv_reading_t& r : readings) {
      if (!r.instance.empty() && !isWanted(r.instance)) continue;
      if (!counter) {
        kept.push_back(r);
        continue;
      }
      CounterSample prev;
      const bool have = FindCounterSample(old, r, &prev);
      double rate = 0;
      const int rc = CounterRate(sampleTime, &rate, r.value, multiplier, wraps, have ? &prev : nullptr);
      AppendCounterSample(&samples, r, r.value, sampleTime);
      if (rc != 0) continue;
      if (util) {
        if (speedsIt == in.speeds.end()) continue;
        const auto s = speedsIt->second.find(r.instance);
        if (s == speedsIt->second.end() || s->second <= 0) continue;
        rate = rate / static_cast<double>(s->second) * 100.0;
        if (rate > 100.0 && rate < 130.0) rate = 100.0;
      }
      nv_reading_t k = r;
      k.value = rate;
      kept.push_back(std::move(k));
    }
    readings.swap(kept);
    if (counter) base = samples;
  }
  // 3. Scale and offset.
  ApplyScaleOffset(job, &readings);

  // 4. Rules and polarity.
  const std::vector<ThresholdRule>* rules = nullptr;
  const auto ov = in.override_rules.find(row.dpid);
  if (ov != in.override_rules.end() && !ov->second.empty()) {
    rules = &ov->second;
  } else {
    const auto def = in.default_rules.find(row.pid);
    if (def != in.default_rules.end() && !def->second.empty()) rules = &def->second;
  }
  const std::string op = PolarityOperator(rules);
  const std::pair<int, bool> polarity = MetricPolarity(UnitClass(row.unit), op);
  out->polarity_kind = polarity.first;
  const bool lowerIsBad = polarity.second;
  const bool instanceThresholds = row.override_text.find("\"thr:") != std::string::npos;

  // 5. Each reading.
  std::string statsText;
  std::map<std::string, std::string> statusOf;  // instance name -> status this pass
  bool single = false;
  double sum = 0, worstValue = 0, worstRuleValue = 0;
  std::string worstRuleOp;
  int instances = 0, failing = 0;
  for (const nv_reading_t& r : readings) {
    const std::string name = NameOf(r);
    (*series)[r.instance.empty() ? row.code : row.code + ":" + name] = r.value;
    ++out->stored;

    const std::vector<ThresholdRule>* these = rules;
    std::vector<ThresholdRule> own;
    if (!r.instance.empty() && instanceThresholds) {
      bool hasW = false, hasC = false;
      double w = 0, c = 0;
      if (SensorThresholdGet(row.override_text, name, &hasW, &w, &hasC, &c) && (hasW || hasC)) {
        ApplyThresholdOverride(hasW, hasC, &own, w, c, rules ? *rules : std::vector<ThresholdRule>(),
                               op.empty() ? ">" : op);
        these = &own;
      }
    }
    std::string status = "ok";
    int index = -1;
    if (these && !these->empty()) {
      int32_t duration = 0, count = 0;
      status = MostSevereMatchingRule(r.value, *these, &index, &duration, &count);
      if (SeverityRank(status) > SeverityRank(out->status)) {
        out->status = status;
        out->sustain_s = duration;
        out->sustain_count = count;
      }
      BaselineStats stats;
      ReadBaselineStats(old, r.instance, &stats);
      int32_t bDuration = 0, bCount = 0;
      const std::string b = JudgeBaseline(&stats, &bDuration, &bCount, r.value, *these);
      WriteBaselineStats(&statsText, r.instance, stats);
      if (SeverityRank(b) > SeverityRank(out->status)) {
        out->status = b;
        out->sustain_s = bDuration;
        out->sustain_count = bCount;
      }
      if (SeverityRank(b) > SeverityRank(status)) {
        status = b;
        index = -1;
      }
    }
    if (r.instance.empty()) {
      out->message = Number(r.value);
      single = true;
      continue;
    }
    sum += r.value;
    ++instances;
    statusOf[name] = status;
    const int rank = SeverityRank(status);
    if (rank > SeverityRank("ok")) ++failing;
    const bool worse = rank > out->worst_rank ||
                       (rank == out->worst_rank && (lowerIsBad ? r.value < worstValue : r.value > worstValue));
    if (worse) {
      out->worst_rank = rank;
      worstValue = r.value;
      out->worst_instance = name;
      worstRuleOp = index >= 0 ? (*these)[index].op : std::string();
      worstRuleValue = index >= 0 ? (*these)[index].value : 0.0;
    }
  }

  // 6. State text base.
  out->previous_worst = StateTextItem(old);
  std::string state = StripMarkerItems(base);
  if (!statsText.empty()) {
    if (!state.empty()) state += ';';
    state += statsText;
  }

  // 7. Instance memory.
  const InstanceMemory memory(old, now);
  RememberedWorst remembered;
  remembered.memory = &memory;
  int missing = 0, rememberedBad = 0;
  if (statusOf.empty() && failed.empty()) {
    for (const auto& [name, seen] : memory.LastSeen()) {
      const InstanceMemory::Entry e = memory.Stored(name);
      AppendSeenMark(&state, name, seen, e.status, e.time);
    }
  } else {
    for (const std::string& name : failedOrder) {
      (*series)[InstanceErrorMarkerKey(row.code, name)] = 1.0;
      if (remembered.Note(name)) ++rememberedBad;
    }
    for (const auto& [name, seen] : memory.LastSeen()) {
      if (statusOf.count(name) || failed.count(name) || now - seen > kMemoryS) continue;
      ++missing;
      (*series)[InstanceErrorMarkerKey(row.code, name)] = 1.0;
      const InstanceMemory::Entry e = memory.Stored(name);
      AppendSeenMark(&state, name, seen, e.status, e.time);
      if (remembered.Note(name)) ++rememberedBad;
    }
    std::set<std::string> names;
    for (const auto& p : statusOf) names.insert(p.first);
    for (const auto& p : failed) names.insert(p.first);
    for (const std::string& name : names) {
      const auto s = statusOf.find(name);
      if (s != statusOf.end()) {
        AppendSeenMark(&state, name, now, s->second, now);
      } else {
        const InstanceMemory::Entry e = memory.Stored(name);
        AppendSeenMark(&state, name, now, e.status, e.time);
      }
    }
  }

  // 8. Instance details, newest first, at most 8.
  struct Detail {
    std::string name;
    int64_t time;
    std::string text;
  };
  std::vector<Detail> details;
  for (const std::string& name : failedOrder)
    if (!failed[name].empty()) details.push_back({name, now, failed[name]});
  std::map<std::string, std::vector<std::pair<int64_t, std::string>>> oldDetails;
  ParseRateState(old, &oldDetails);
  std::vector<Detail> older;
  for (const auto& [name, list] : oldDetails) {
    if (failed.count(name) && !failed[name].empty()) continue;
    for (const auto& [time, text] : list)
      if (now - time <= kMemoryS) older.push_back({name, time, text});
  }
  details.insert(details.end(), older.begin(), older.end());
  std::stable_sort(details.begin(), details.end(), [](const Detail& a, const Detail& b) { return a.time > b.time; });
  for (size_t i = 0; i < details.size() && i < 8; ++i)
    AppendMissingItem(&state, details[i].name, details[i].time, details[i].text);

  // 9. The new state text and the marks.
  out->instance_marks = static_cast<int32_t>(failedOrder.size()) + missing;
  out->state = state;
  out->failed = failedOrder;
  out->remembered_status = remembered.status;
  out->remembered_name = remembered.name;

  // 10 and 11. Messages of instance sensors.
  if (instances == 0 || single) return;
  out->instance_sensor = true;
  const int total = instances + missing + static_cast<int>(failedOrder.size());
  const int unread = missing + static_cast<int>(failedOrder.size()) - rememberedBad;
  const bool countKind = polarity.first == 2 && total >= 2;
  if (polarity.first == 1)
    out->message = ReadingText("Total", sum);
  else if (!countKind)
    out->message = ReadingText(out->worst_instance, worstValue);
  else
    out->message = std::to_string(rememberedBad + failing) + " of " + std::to_string(total) + " failing" +
                   (unread >= 1 ? ", " + std::to_string(unread) + " unread" : "");
  if (out->worst_rank <= SeverityRank("ok") || worstRuleOp.empty()) return;
  const std::string value = FormatValueWithUnit(row.unit, worstValue);
  if (!countKind) {
    const std::string dir = Direction(worstRuleOp);
    out->threshold_message = " " + out->worst_instance + " " + value +
                             (dir.empty() ? " (threshold " + worstRuleOp + " " +
                                                FormatValueWithUnit(row.unit, worstRuleValue) + ")"
                                          : dir + FormatValueWithUnit(row.unit, worstRuleValue));
  } else {
    out->threshold_message = ": " + std::to_string(rememberedBad + failing) + " of " + std::to_string(total) +
                             " failing (" + out->worst_instance + " " + value + ")";
  }
}
