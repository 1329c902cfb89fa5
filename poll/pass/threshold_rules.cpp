// Threshold comparison.
#include "poll/pass/threshold_rules.h"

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
