// Units and value formatting: one table of known unit names (class, scale to
// the class's base unit, display rules) and the pure functions that every
// page, report, notification and the poll engine use to show sensor values,
// parse stored value texts strictly and write numbers back exactly.
// All functions are thread-safe and allocate only their result strings.
#pragma once

#include <string>
#include <utility>

// One row of the unit table.
struct nv_unit_t {
  const char* name;
  int unitClass;  // 1 percent ... 12 plain (see the table)
  double scale;
  double offset;
  const char* suffix;
  int decimals;
  int keepZeros;
  const char* label;
};

enum : int {
  kUnitPercent = 1, kUnitBool, kUnitEnum, kUnitTemperature, kUnitDuration, kUnitBytes,
  kUnitBytesPerSec, kUnitBitsPerSec, kUnitSi, kUnitCount, kUnitRate, kUnitPlain
};

std::string NormalizeUnitName(const std::string& unit);
const nv_unit_t* FindUnit(const std::string& unit);
std::string UnitLabel(const std::string& unit);
int UnitClass(const std::string& unit);
// The unit text after a number of that magnitude; a duration of 0 keeps the
// unit's own ("ms" for a zero in milliseconds).
std::string UnitSuffixFor(const std::string& unit, double value);
// A value as every page shows it ("42 ms", "1.5 KB", "1 alert"); a zero in
// milliseconds is "< 1 ms", what a whole-millisecond measurement of 0 means.
std::string FormatValueWithUnit(const std::string& unit, double value);
std::string FormatValueOnScale(bool withUnit, double reference, double span,
                               const std::string& unit, double value);
std::string FormatValueText(const std::string& stored, const std::string& unit);
bool ParseStrictNumber(const std::string& text, double* out = nullptr);
// (kind, lower is bad): kind 2 boolean/enumeration, 1 bytes, rates and
// counts, 0 the rest.
std::pair<int, bool> MetricPolarity(int unitClass, const std::string& op);
std::string NumberToText(double value);
std::string FormatFixed(double value, int decimals, bool trim, bool group);
std::string FormatScientific(double value);
std::string PlainNumber(double value);
std::string FormatDuration(double seconds);
std::string GroupThousands(const std::string& digits);
std::string TwoDigits(long long value);
int PrefixIndex(const nv_unit_t* row, double magnitude);
std::string PrefixedLabel(const nv_unit_t* row, int step);
int DurationUnitIndex(double seconds);
