// Threshold comparison.
#include "poll/pass/judging/threshold_rules.h"

bool CompareWithOperator(const std::string& op, double a, double b) {
  if (op == ">") return a > b;
  if (op == "<") return a < b;
  if (op == ">=") return a >= b;
  if (op == "<=") return a <= b;
  if (op == "==") return a == b;
  if (op == "!=") return a != b;
  return false;
}

std::string MostSevereMatchingRule(double value, const std::vector<ThresholdRule>& rules, int* index,
                                   int32_t* duration, int32_t* count) {
  *index = -1;
  *duration = 0;
  *count = 0;
  int best = -1;
  for (size_t i = 0; i < rules.size(); ++i) {
    const ThresholdRule& r = rules[i];
    if (!CompareWithOperator(r.op, value, r.value)) continue;
    const int rank = SeverityRank(r.severity);
    if (rank > best) {
      best = rank;
      *index = static_cast<int>(i);
    }
  }
  if (*index < 0) return "ok";
  *duration = rules[*index].duration_s;
  *count = rules[*index].trigger_count;
  return rules[*index].severity;
}

void ApplyThresholdOverride(bool hasWarning, bool hasCritical, std::vector<ThresholdRule>* out, double warning,
                            double critical, const std::vector<ThresholdRule>& base, const std::string& op) {
  out->clear();
  const ThresholdRule* warnRule = nullptr;
  const ThresholdRule* critRule = nullptr;
  for (const ThresholdRule& r : base) {
    if (r.op != "~" && r.severity == "warning") {
      if (!warnRule) warnRule = &r;
      continue;
    }
    if (r.op != "~" && r.severity == "critical") {
      if (!critRule) critRule = &r;
      continue;
    }
    out->push_back(r);
  }
  const auto level = [&](const char* severity, double value, const ThresholdRule* from) {
    ThresholdRule r;
    r.severity = severity;
    r.value = value;
    r.op = from ? from->op : op;
    r.duration_s = from ? from->duration_s : 0;
    r.trigger_count = from ? from->trigger_count : 0;
    r.owner = from ? from->owner : 0;
    out->push_back(std::move(r));
  };
  if (hasWarning) level("warning", warning, warnRule);
  if (hasCritical) level("critical", critical, critRule);
}
