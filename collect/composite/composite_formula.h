// The formula language of composite sensors and its evaluator: arithmetic
// over the last results of other sensors (ch, up) and aggregates (avg, sum,
// min, max, count, atleast, upcount, percent_up). Not the database reader
// of the sources (see composite_collector.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct FormulaValue {
  double value = 0;
  bool missing = false;
};

struct SourceReading {
  bool found = false;
  double value = 0;
  std::string status;
  int64_t age = 0;
  bool numeric = true;  // the last value text starts with a number
};

// False when the lookup itself failed.
using SourceResolveFn = bool (*)(void* context, int64_t dpid, SourceReading* out);

struct SourceResolver {
  SourceResolveFn fn = nullptr;
  void* context = nullptr;
};

// 0 with the value, -1 with the error text (when error is given).
int EvaluateFormula(std::string_view formula, int32_t largestAge, bool skipMissing, const SourceResolver* resolver,
                    double* value, std::string* error);
