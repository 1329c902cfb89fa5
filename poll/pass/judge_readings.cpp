// Judging the readings of a successful collection.
#include "poll/pass/judge_readings.h"

#include <cstdio>

#include "poll/collect/results/state_text.h"
#include "poll/pass/counter_rate.h"
#include "poll/pass/due_sensor_row.h"
#include "poll/pass/job_preparation.h"
#include "poll/pass/threshold_rules.h"

namespace {

std::string NameOf(const nv_reading_t& r) { return r.label.empty() ? r.instance : r.label; }

std::string Number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

}  // namespace

void JudgeReadings(const DueSensorRow& row, const CollectJob& job, std::vector<nv_reading_t> readings,
                   const JudgingInputs& in, int64_t sampleTime, std::map<std::string, double>* series,
                   JudgedReadings* out) {
  *out = JudgedReadings();
  out->state = row.rate_state;
  const bool counter = row.value_type == "counter" || row.value_type == "util";
  if (counter) {
    const bool util = row.value_type == "util";
    const double multiplier = util || row.unit == "octets" ? 8.0 : 1.0;
    const bool wraps = CounterWraps32(job.method, job.oid);
    std::string samples;
    std::vector<nv_reading_t> kept;
    const auto speedsIt = in.speeds.find(row.did);
    for (const nv_reading_t& r : readings) {
      CounterSample prev;
      const bool have = FindCounterSample(row.rate_state, r, &prev);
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
    out->state = samples;
  }
  ApplyScaleOffset(job, &readings);

  const std::vector<ThresholdRule>* rules = nullptr;
  const auto ov = in.override_rules.find(row.dpid);
  if (ov != in.override_rules.end() && !ov->second.empty()) {
    rules = &ov->second;
  } else {
    const auto def = in.default_rules.find(row.pid);
    if (def != in.default_rules.end()) rules = &def->second;
  }

  int worstRank = -1;
  double worstValue = 0;
  int instances = 0;
  for (const nv_reading_t& r : readings) {
    const std::string name = NameOf(r);
    const std::string key = r.instance.empty() ? row.code : row.code + ":" + name;
    (*series)[key] = r.value;
    ++out->stored;
    std::string status = "ok";
    if (rules) {
      int index = -1;
      int32_t duration = 0, count = 0;
      status = MostSevereMatchingRule(r.value, *rules, &index, &duration, &count);
      if (SeverityRank(status) > SeverityRank(out->status)) {
        out->status = status;
        out->sustain_s = duration;
        out->sustain_count = count;
      }
    }
    if (r.instance.empty()) {
      out->message = Number(r.value);
      continue;
    }
    ++instances;
    const int rank = SeverityRank(status);
    if (rank > worstRank || (rank == worstRank && r.value > worstValue)) {
      worstRank = rank;
      worstValue = r.value;
      out->worst_instance = name;
    }
  }
  if (instances > 0 && out->message.empty()) out->message = Number(worstValue) + " (" + out->worst_instance + ")";
}
