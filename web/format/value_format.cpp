// The unit table and the value formatting, parsing and number-text routines.
#include "web/format/value_format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

#define DEG "\xC2\xB0"    // U+00B0 degree sign
#define MICRO "\xC2\xB5"  // U+00B5 micro sign
const char* const kNaNText = "\xE2\x80\x94";  // U+2014 em dash
const char* const kInfText = "\xE2\x88\x9E";  // U+221E infinity
const char* const kNegInfText = "-\xE2\x88\x9E";

// A group of names sharing one row's columns; a null suffix or label means
// "the name itself".
struct UnitGroup {
  std::vector<const char*> names;
  int unitClass;
  double scale;
  double offset;
  const char* suffix;
  int decimals;
  int keepZeros;
  const char* label;
};

const std::vector<nv_unit_t>& UnitTable() {
  static const std::vector<nv_unit_t> table = [] {
    const UnitGroup groups[] = {
        {{"percent", "%", "pct", "percentage"}, 1, 1, 0, "%", 1, 0, "%"},
        {{"bool", "boolean", "yes/no"}, 2, 1, 0, "", 0, 0, ""},
        {{"enum", "status", "code", "version", "stratum"}, 3, 1, 0, "", 0, 0, nullptr},
        {{"celsius", "c", DEG "c", "degc", "degrees c", "degrees celsius"}, 4, 1, 0, DEG "C", 1, 0, DEG "C"},
        {{"tenths of degrees kelvin"}, 4, 0.1, -273.15, DEG "C", 1, 0, DEG "C"},
        {{"tenths of degrees centigrade", "tenths of degrees celsius"}, 4, 0.1, 0, DEG "C", 1, 0, DEG "C"},
        {{"ms", "milliseconds", "millisecond"}, 5, 0.001, 0, "", 0, 0, "ms"},
        {{"seconds", "s", "sec", "second"}, 5, 1, 0, "", 0, 0, "s"},
        {{"minutes", "min", "minute"}, 5, 60, 0, "", 0, 0, "min"},
        {{"hours", "hour", "h"}, 5, 3600, 0, "", 0, 0, "h"},
        {{"days", "day", "d"}, 5, 86400, 0, "", 0, 0, "d"},
        {{"centiseconds"}, 5, 0.01, 0, "", 0, 0, "centiseconds"},
        {{"us", MICRO "s", "microseconds"}, 5, 0.000001, 0, "", 0, 0, MICRO "s"},
        {{"ns", "nanoseconds"}, 5, 0.000000001, 0, "", 0, 0, "ns"},
        {{"hns", "hundred nanoseconds", "100 nanoseconds"}, 5, 0.0000001, 0, "", 0, 0, "hns"},
        {{"bytes", "byte", "b"}, 6, 1, 0, "B", 1, 0, "bytes"},
        {{"kbytes", "kilobytes", "kb", "kib"}, 6, 1024, 0, "B", 1, 0, "kbytes"},
        {{"mb", "mib", "megabytes"}, 6, 1048576, 0, "B", 1, 0, "MB"},
        {{"gb", "gib", "gigabytes"}, 6, 1073741824, 0, "B", 1, 0, "GB"},
        {{"tb", "tib"}, 6, 1099511627776.0, 0, "B", 1, 0, "TB"},
        {{"bytes/s", "b/s", "bytes per second", "bytes/second", "bytes/sec"}, 7, 1, 0, "B/s", 1, 0, "bytes/s"},
        {{"bps", "bits/s", "bit/s", "bits per second"}, 8, 1, 0, "bit/s", 1, 0, "bps"},
        {{"octets"}, 8, 1, 0, "bit/s", 1, 0, "bit/s"},
        {{"watts", "w"}, 9, 1, 0, "W", 1, 0, "watts"},
        {{"volts", "v"}, 9, 1, 0, "V", 1, 0, "volts"},
        {{"amps", "a"}, 9, 1, 0, "A", 1, 0, "amps"},
        {{"mhz", "megahertz"}, 9, 1000000, 0, "Hz", 1, 0, "MHz"},
        {{"count", "each", "1"}, 10, 1, 0, "", 0, 0, ""},
        {{"alerts", "certs", "clients", "connections", "consumers", "disks", "drives", "errors",
          "events", "files", "handles", "items", "jobs", "messages", "nodes", "packets", "pages",
          "pods", "processes", "replicas", "requests", "sessions", "shards", "threads", "tunnels",
          "units", "volumes", "workers"},
         10, 1, 0, nullptr, 0, 0, nullptr},
        {{"acks/s", "deadlocks/s", "errors/s", "failures/s", "naks/s", "ops/s", "queries/s",
          "rejects/s", "req/s", "searches/s", "tok/s", "trans/s", "waits/s"},
         11, 1, 0, nullptr, 0, 0, nullptr},
        {{"/s", "per second", "persecond"}, 11, 1, 0, "/s", 0, 0, "/s"},
        {{"rpm", "revolutions per minute"}, 11, 1, 0, "rpm", 0, 0, "rpm"},
        {{"value", "ratio", "load"}, 12, 1, 0, "", 2, 0, ""},
        {{"sigma"}, 12, 1, 0, "sigma", 1, 0, "sigma"},
        {{"usd"}, 12, 1, 0, "USD", 2, 1, "USD"},
    };
    std::vector<nv_unit_t> rows;
    for (const UnitGroup& g : groups) {
      for (const char* n : g.names) {
        rows.push_back({n, g.unitClass, g.scale, g.offset, g.suffix ? g.suffix : n, g.decimals,
                        g.keepZeros, g.label ? g.label : n});
      }
    }
    return rows;
  }();
  return table;
}

const nv_unit_t kDefaultRow = {"", kUnitPlain, 1, 0, "", 2, 0, ""};

const double kDurationLengths[] = {0.000001, 0.001, 1, 60, 3600, 86400};
const char* const kDurationWords[] = {MICRO "s", "ms", "s", "m", "h", "d"};

bool IsPrefixClass(int c) { return c >= kUnitBytes && c <= kUnitSi; }
double PrefixBase(int c) { return (c == kUnitBytes || c == kUnitBytesPerSec) ? 1024.0 : 1000.0; }

// NaN and beyond +-1e308 have fixed texts; null for an ordinary number.
const char* SpecialText(double v) {
  if (std::isnan(v)) return kNaNText;
  if (v > 1e308) return kInfText;
  if (v < -1e308) return kNegInfText;
  return nullptr;
}

std::string Lld(long long v) {
  char b[32];
  snprintf(b, sizeof(b), "%lld", v);
  return b;
}

bool IsWhole(double v) { return std::floor(v) == v; }

// The row for a unit text: the table row, the default row for a blank text,
// or null for a text that is not in the table.
const nv_unit_t* RowFor(const std::string& unit, bool* blank) {
  std::string norm = NormalizeUnitName(unit);
  *blank = norm.empty();
  if (*blank) return &kDefaultRow;
  return FindUnit(unit);
}

}  // namespace

std::string NormalizeUnitName(const std::string& unit) {
  std::string out;
  bool pending = false;
  for (char ch : unit) {
    if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') {
      pending = true;
      continue;
    }
    if (pending && !out.empty()) out += ' ';
    pending = false;
    out += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch;
  }
  while (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

const nv_unit_t* FindUnit(const std::string& unit) {
  std::string norm = NormalizeUnitName(unit);
  if (norm.empty()) return nullptr;
  for (const nv_unit_t& row : UnitTable()) {
    if (norm == row.name) return &row;
  }
  return nullptr;
}

std::string UnitLabel(const std::string& unit) {
  if (NormalizeUnitName(unit).empty()) return std::string();
  const nv_unit_t* row = FindUnit(unit);
  return row ? row->label : unit;
}

int UnitClass(const std::string& unit) {
  const nv_unit_t* row = FindUnit(unit);
  return row ? row->unitClass : 0;
}

std::string GroupThousands(const std::string& digits) {
  std::string out;
  size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string TwoDigits(long long value) { return (value < 10 ? "0" : "") + Lld(value); }

std::string FormatFixed(double value, int decimals, bool trim, bool group) {
  if (SpecialText(value)) return FormatScientific(value);
  int d = decimals < 0 ? 0 : decimals > 6 ? 6 : decimals;
  bool neg = value < 0;
  double p10 = std::pow(10.0, d);
  double r = std::floor(p10 * std::fabs(value) + 0.5);
  if (r == 0) neg = false;
  if (r >= 9007199254740992.0) return FormatScientific(value);
  long long R = static_cast<long long>(r);
  long long P = static_cast<long long>(p10);
  long long I = R / P;
  long long F = R - I * P;
  std::string ints = Lld(I);
  if (group) ints = GroupThousands(ints);
  std::string sign = neg ? "-" : "";
  if (d == 0) return sign + ints;
  std::string frac = Lld(F);
  if (frac.size() < static_cast<size_t>(d)) frac.insert(0, static_cast<size_t>(d) - frac.size(), '0');
  if (trim) {
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    if (frac.empty()) return sign + ints;
  }
  return sign + ints + "." + frac;
}

std::string FormatScientific(double value) {
  if (const char* s = SpecialText(value)) return s;
  if (value == 0) return "0";
  std::string sign = value < 0 ? "-" : "";
  double m = std::fabs(value);
  int n = 0;
  while (m >= 10) {
    m /= 10;
    ++n;
  }
  while (m < 1) {
    m *= 10;
    --n;
  }
  if (std::floor(m * 1000 + 0.5) / 1000 >= 10) {
    ++n;
    m /= 10;
  }
  int an = n < 0 ? -n : n;
  char exp[16];
  snprintf(exp, sizeof(exp), an < 10 ? "0%d" : "%d", an);
  return sign + FormatFixed(m, 3, true, false) + "e" + (n < 0 ? "-" : "+") + exp;
}

std::string PlainNumber(double value) {
  if (std::fabs(value) >= 1e15) return FormatScientific(value);
  return FormatFixed(value, IsWhole(value) ? 0 : 2, true, true);
}

std::string FormatDuration(double seconds) {
  if (const char* s = SpecialText(seconds)) return s;
  std::string sign = seconds < 0 ? "-" : "";
  double s = std::fabs(seconds);
  if (s == 0) return "0 s";
  if (s < 0.000001) return "0 ms";
  if (s < 0.001) return sign + FormatFixed(s * 1000000, 0, false, true) + " " MICRO "s";
  if (s < 1) return sign + FormatFixed(s * 1000, 0, false, true) + " ms";
  if (s < 90) return sign + FormatFixed(s, 1, true, true) + " s";
  if (s < 5400) return sign + FormatFixed(s / 60, 0, false, true) + " m";
  if (s < 172800) {
    double h = std::floor(s / 3600);
    double m = std::floor((s - 3600 * h) / 60 + 0.5);
    if (m == 60) return sign + FormatFixed(h + 1, 0, false, true) + " h";
    if (m == 0) return sign + FormatFixed(h, 0, false, true) + " h";
    return sign + FormatFixed(h, 0, false, true) + " h " + TwoDigits(static_cast<long long>(m)) + " m";
  }
  double d = std::floor(s / 86400);
  double h = std::floor((s - 86400 * d) / 3600 + 0.5);
  if (h == 24) return sign + FormatFixed(d + 1, 0, false, true) + " d";
  if (h == 0) return sign + FormatFixed(d, 0, false, true) + " d";
  return sign + FormatFixed(d, 0, false, true) + " d " + FormatFixed(h, 0, false, true) + " h";
}

int PrefixIndex(const nv_unit_t* row, double magnitude) {
  if (!row || !IsPrefixClass(row->unitClass)) return 0;
  double base = PrefixBase(row->unitClass);
  int last = row->unitClass == kUnitBytes ? 5 : 4;
  int step = 0;
  while (magnitude >= base && step < last) {
    magnitude /= base;
    ++step;
  }
  return step;
}

std::string PrefixedLabel(const nv_unit_t* row, int step) {
  static const char* const kBytes[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  static const char* const kBytesPerSec[] = {"B/s", "KB/s", "MB/s", "GB/s", "TB/s"};
  static const char* const kBits[] = {"bit/s", "kbit/s", "Mbit/s", "Gbit/s", "Tbit/s"};
  static const char* const kSi[] = {"", "k", "M", "G", "T"};
  if (!row || step < 0) return std::string();
  switch (row->unitClass) {
    case kUnitBytes: return step <= 5 ? kBytes[step] : "";
    case kUnitBytesPerSec: return step <= 4 ? kBytesPerSec[step] : "";
    case kUnitBitsPerSec: return step <= 4 ? kBits[step] : "";
    case kUnitSi: return step <= 4 ? std::string(kSi[step]) + row->suffix : std::string();
    default: return row->suffix;
  }
}

int DurationUnitIndex(double s) {
  if (std::isnan(s) || s <= 0) return 2;
  if (s < 0.001) return 0;
  if (s < 1) return 1;
  if (s < 90) return 2;
  if (s < 5400) return 3;
  if (s < 172800) return 4;
  return 5;
}

std::string UnitSuffixFor(const std::string& unit, double value) {
  bool blank = false;
  const nv_unit_t* row = RowFor(unit, &blank);
  if (!row) return unit;
  double x = std::fabs(row->scale * value + row->offset);
  switch (row->unitClass) {
    case kUnitPercent: return "%";
    case kUnitBool:
    case kUnitEnum: return std::string();
    case kUnitTemperature: return DEG "C";
    case kUnitDuration: return kDurationWords[DurationUnitIndex(x > 0 ? x : row->scale)];
    default: break;
  }
  if (IsPrefixClass(row->unitClass)) return PrefixedLabel(row, PrefixIndex(row, x));
  return row->suffix;
}

std::string FormatValueWithUnit(const std::string& unit, double value) {
  if (const char* s = SpecialText(value)) return s;
  bool blank = false;
  const nv_unit_t* row = RowFor(unit, &blank);
  if (!row) return PlainNumber(value) + " " + unit;
  double d = row->scale * value + row->offset;
  int c = row->unitClass;
  if (c == kUnitBool) return d >= 0.5 ? "yes" : "no";
  if (c == kUnitDuration) {
    // A measurement in whole milliseconds reads 0 below its resolution.
    if (d == 0 && row->scale == 0.001) return "< 1 ms";
    return FormatDuration(d);
  }
  if (IsPrefixClass(c)) {
    int step = PrefixIndex(row, std::fabs(d));
    double v = d / std::pow(PrefixBase(c), step);
    if (std::fabs(v) >= 1e15) return FormatScientific(d) + " " + PrefixedLabel(row, 0);
    int dec = (step == 0 && (c == kUnitBytes || c == kUnitBytesPerSec)) ? 0 : 1;
    return FormatFixed(v, dec, true, true) + " " + PrefixedLabel(row, step);
  }
  std::string unitPart = row->suffix[0] ? std::string(" ") + row->suffix : std::string();
  if (std::fabs(d) >= 1e15) return FormatScientific(d) + unitPart;
  switch (c) {
    case kUnitPercent: return FormatFixed(d, 1, true, true) + " %";
    case kUnitEnum: return FormatFixed(d, 0, false, false);
    case kUnitTemperature: return FormatFixed(d, 1, true, true) + " " DEG "C";
    case kUnitCount: {
      // One of a counted thing reads singular ("1 alert", "1 process").
      const std::string number = FormatFixed(d, IsWhole(d) ? 0 : 1, true, true);
      const std::string suffix = row->suffix;
      if ((number == "1" || number == "-1") && suffix.size() > 1 && suffix.back() == 's') {
        const bool sses = suffix.size() > 4 && suffix.compare(suffix.size() - 4, 4, "sses") == 0;
        return number + " " + suffix.substr(0, suffix.size() - (sses ? 2 : 1));
      }
      return number + unitPart;
    }
    case kUnitRate: {
      double a = std::fabs(d);
      return FormatFixed(d, a < 1 ? 2 : a < 100 ? 1 : 0, true, true) + unitPart;
    }
    default: {
      int dec = (IsWhole(d) && row->keepZeros == 0) ? 0 : row->decimals;
      return FormatFixed(d, dec, row->keepZeros == 0, true) + unitPart;
    }
  }
}

std::string FormatValueOnScale(bool withUnit, double reference, double span,
                               const std::string& unit, double value) {
  if (SpecialText(value)) return FormatValueWithUnit(unit, value);
  bool blank = false;
  const nv_unit_t* row = RowFor(unit, &blank);
  if (!row) return PlainNumber(value) + (withUnit ? " " + unit : std::string());
  int c = row->unitClass;
  double t = std::fabs(row->scale * reference + row->offset);
  double m = std::fabs(row->scale * span);
  if (!(m > 0)) m = t;
  double v = row->scale * value + row->offset;
  std::string number;
  if (c == kUnitBool) {
    number = v >= 0.5 ? "yes" : "no";
  } else if (c == kUnitEnum) {
    number = FormatFixed(v, 0, false, false);
  } else {
    int dec = 0;
    bool sci = false;
    if (c == kUnitDuration) {
      // A scale of zeros keeps the unit's own step ("0 ms", not "0 s").
      double len = kDurationLengths[DurationUnitIndex(t > 0 ? t : row->scale)];
      v /= len;
      dec = m / len < 10 ? 1 : 0;
    } else if (IsPrefixClass(c)) {
      double div = std::pow(PrefixBase(c), PrefixIndex(row, t));
      if (std::fabs(v / div) >= 1e15) {
        sci = true;
      } else {
        v /= div;
        dec = m / div < 10 ? 1 : 0;
      }
    } else if (std::fabs(v) >= 1e15 && c != kUnitCount && c != kUnitRate) {
      sci = true;
    } else if (c == kUnitCount || c == kUnitRate) {
      dec = m < 10 ? 2 : 0;
    } else {
      dec = m < 10 ? 1 : 0;
    }
    number = sci ? FormatScientific(v) : FormatFixed(v, dec, true, true);
  }
  if (withUnit) {
    std::string suffix = UnitSuffixFor(unit, reference);
    if (!suffix.empty()) number += " " + suffix;
  }
  return number;
}

bool ParseStrictNumber(const std::string& text, double* out) {
  size_t i = 0, n = text.size();
  auto blank = [&](size_t k) { return k < n && (text[k] == ' ' || text[k] == '\t'); };
  auto digit = [&](size_t k) { return k < n && text[k] >= '0' && text[k] <= '9'; };
  while (blank(i)) ++i;
  size_t start = i;
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (digit(i)) ++i, ++digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (digit(i)) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  size_t end = i;
  while (blank(i)) ++i;
  if (i != n) return false;
  if (out) *out = strtod(text.substr(start, end - start).c_str(), nullptr);
  return true;
}

std::string FormatValueText(const std::string& stored, const std::string& unit) {
  double v = 0;
  if (ParseStrictNumber(stored, &v)) return FormatValueWithUnit(unit, v);
  size_t n = stored.size();
  if (n > 4 && stored[n - 1] == ')') {
    size_t p = stored.find(" (");
    if (p != std::string::npos && p >= 1 && p + 2 < n - 1 &&
        ParseStrictNumber(stored.substr(0, p), &v)) {
      return FormatValueWithUnit(unit, v) + " (" + stored.substr(p + 2, n - 1 - (p + 2)) + ")";
    }
  }
  return stored;
}

std::pair<int, bool> MetricPolarity(int unitClass, const std::string& op) {
  bool lowerBad = op == "<" || op == "<=";
  int kind = 0;
  if (unitClass == kUnitBool || unitClass == kUnitEnum) kind = 2;
  else if (unitClass == kUnitBytes || unitClass == kUnitBytesPerSec ||
           unitClass == kUnitBitsPerSec || unitClass == kUnitCount) kind = 1;
  return {kind, lowerBad};
}

std::string NumberToText(double value) {
  if (SpecialText(value)) return std::string();
  char buf[48];
  if (value > -1e15 && value < 1e15) {
    long long ll = static_cast<long long>(value);
    if (static_cast<double>(ll) == value) {
      snprintf(buf, sizeof(buf), "%lld", ll);
      return buf;
    }
  }
  snprintf(buf, sizeof(buf), "%.15g", value);
  if (strtod(buf, nullptr) != value) snprintf(buf, sizeof(buf), "%.17g", value);
  return buf;
}
