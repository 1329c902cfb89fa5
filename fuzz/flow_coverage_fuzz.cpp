// Fuzz target: the flows answers' string escape over outside texts (listener
// details, exporter addresses, device and application names), the JSON
// writers over fuzzed records, and the coverage interval arithmetic over
// fuzzed windows, run histories, pauses and floors. Every text written must
// be strict JSON; covered plus gap seconds never exceed the judged part;
// gaps stay sorted, disjoint and inside it; the percentage stays in range.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pages/flows/flow_coverage.h"
#include "pages/flows/flow_helpers.h"
#include "pages/flows/flow_json.h"

namespace {

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  uint8_t Byte() { return pos < size ? data[pos++] : 0; }
  int64_t Time() {
    // mostly small times around a base, sometimes any 64-bit value
    const uint8_t kind = Byte();
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | Byte();
    if (kind < 200) return 1000 + static_cast<int64_t>(v % 5000) - 500;
    return static_cast<int64_t>(v);
  }
  std::string Text() {
    const size_t n = Byte() % 48;
    std::string out;
    for (size_t i = 0; i < n && pos < size; ++i) out += static_cast<char>(data[pos++]);
    return out;
  }
};

// A strict JSON reader: true when [pos, end) holds one value.
struct Strict {
  const std::string& t;
  bool rawLess;  // "<" may stand unescaped
  size_t p = 0;
  bool Lit(const char* w) {
    const size_t n = strlen(w);
    if (t.compare(p, n, w) != 0) return false;
    p += n;
    return true;
  }
  bool Digits() {
    const size_t s = p;
    while (p < t.size() && t[p] >= '0' && t[p] <= '9') ++p;
    return p > s;
  }
  bool Number() {
    if (p < t.size() && t[p] == '-') ++p;
    if (p < t.size() && t[p] == '0') {
      ++p;
    } else if (!Digits()) {
      return false;
    }
    if (p < t.size() && t[p] == '.') {
      ++p;
      if (!Digits()) return false;
    }
    if (p < t.size() && (t[p] == 'e' || t[p] == 'E')) {
      ++p;
      if (p < t.size() && (t[p] == '+' || t[p] == '-')) ++p;
      if (!Digits()) return false;
    }
    return true;
  }
  bool String() {
    if (p >= t.size() || t[p] != '"') return false;
    ++p;
    while (p < t.size()) {
      const unsigned char c = static_cast<unsigned char>(t[p++]);
      if (c == '"') return true;
      if (c < 0x20 || (c == '<' && !rawLess)) return false;
      if (c != '\\') continue;
      if (p >= t.size()) return false;
      const char e = t[p++];
      if (e == 'u') {
        for (int i = 0; i < 4; ++i, ++p) {
          if (p >= t.size() || !isxdigit(static_cast<unsigned char>(t[p]))) return false;
        }
      } else if (!strchr("\"\\/bfnrt", e) || e == 0) {
        return false;
      }
    }
    return false;
  }
  bool Value() {
    if (p >= t.size()) return false;
    const char c = t[p];
    if (c == '{') {
      ++p;
      if (p < t.size() && t[p] == '}') return ++p, true;
      while (true) {
        if (!String() || p >= t.size() || t[p++] != ':' || !Value()) return false;
        if (p < t.size() && t[p] == ',') {
          ++p;
          continue;
        }
        return p < t.size() && t[p++] == '}';
      }
    }
    if (c == '[') {
      ++p;
      if (p < t.size() && t[p] == ']') return ++p, true;
      while (true) {
        if (!Value()) return false;
        if (p < t.size() && t[p] == ',') {
          ++p;
          continue;
        }
        return p < t.size() && t[p++] == ']';
      }
    }
    if (c == '"') return String();
    if (c == 't') return Lit("true");
    if (c == 'f') return Lit("false");
    if (c == 'n') return Lit("null");
    return Number();
  }
};

// Strict JSON; unless rawLess, with no "<" left unescaped (the flows
// escape's texts may stand in a script block).
void MustParse(const std::string& text, bool rawLess = false) {
  Strict s{text, rawLess};
  if (!s.Value() || s.p != text.size()) {
    fprintf(stderr, "not JSON: %s\n", text.c_str());
    abort();
  }
}

__int128 Len(const FlowInterval& i) { return static_cast<__int128>(i.end) - i.start; }

// The record's invariants after judging, pausing or a floor.
void Check(const FlowCoverage& c) {
  if (c.known != 1 || c.to <= c.from) return;
  const __int128 judgedStart = static_cast<__int128>(c.from) + c.pre_history_s;
  if (c.pre_history_s < 0 || judgedStart > c.to || c.covered_s < 0 || c.paused_s < 0) abort();
  __int128 gaps = 0, last = judgedStart;
  for (const FlowInterval& g : c.gaps) {
    if (g.start < last || g.end <= g.start || g.end > c.to) abort();
    gaps += Len(g);
    last = static_cast<__int128>(g.end) + 1;  // touching neighbours are joined
  }
  if (static_cast<__int128>(c.covered_s) + gaps > static_cast<__int128>(c.to) - judgedStart) abort();
  const double pct = FlowCoveragePercent(c);
  if (!(pct == -1 || (pct >= 0 && pct <= 100))) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r{data, size};
  const std::string text = r.Text();
  MustParse("\"" + FlowJsonEscape(text) + "\"");

  const int64_t from = r.Time(), to = r.Time(), history = r.Time();
  std::vector<FlowRunInterval> run(r.Byte() % 12);
  for (FlowRunInterval& i : run) {
    i.start = r.Time();
    i.end = r.Time();
    i.observing = r.Byte() & 1;
  }
  FlowCoverage c;
  JudgeCoverageWindow(run, &c, from, to, history);
  Check(c);
  std::vector<FlowInterval> pauses(r.Byte() % 8);
  for (FlowInterval& p : pauses) {
    p.start = std::max(r.Time(), c.from);
    p.end = std::min(r.Time(), c.to);
  }
  std::vector<FlowInterval> kept;
  for (const FlowInterval& p : pauses) {
    if (p.end > p.start) kept.push_back(p);
  }
  ApplyPauseIntervals(&c, kept);
  Check(c);
  FlowCoverage floored;
  FlowCoverageCopy(&floored, c);
  RaiseCoverageFloor(&floored, r.Time());
  Check(floored);

  std::string out;
  MustParse(*FlowCoverageJson(&out, floored, (r.Byte() & 1) ? text.c_str() : nullptr));
  FlowCoverage raw;  // any record, not only judged ones
  raw.known = r.Byte() & 1;
  raw.from = r.Time();
  raw.to = r.Time();
  raw.pre_history_s = r.Time();
  raw.covered_s = r.Time();
  raw.gaps.resize(r.Byte() % 70);
  out.clear();
  MustParse(*FlowCoverageJson(&out, raw, "bound"));

  std::vector<FlowListenerState> listeners(r.Byte() % 3);
  for (FlowListenerState& l : listeners) {
    l.name = r.Text();
    l.port = static_cast<int32_t>(r.Time());
    l.bound = r.Byte() & 1;
    l.time = r.Time();
    l.detail = r.Text();
  }
  std::vector<FlowExporterEntry> exporters(r.Byte() % 3);
  FlowExporterDeviceMap devices;
  for (FlowExporterEntry& e : exporters) {
    e.row.exporter_ip = r.Text();
    e.row.proto = r.Text();
    e.row.packets = r.Time();
    e.row.records = r.Time();
    e.row.first_seen = r.Time();
    e.row.last_seen = r.Time();
    if (r.Byte() & 1) devices[e.row.exporter_ip] = {r.Time(), r.Text()};
  }
  out.clear();
  MustParse(*FlowReceiverStatusJson(&out, listeners, exporters, r.Time(), (r.Byte() & 1) ? &devices : nullptr));

  std::vector<FlowAppTotalRow> apps(r.Byte() % 3);
  for (FlowAppTotalRow& a : apps) {
    a.app = r.Text();
    a.cls = r.Byte() % 5;
    a.bytes = r.Time();
    a.minutes = r.Time();
  }
  // application names go through the console's one JSON escape
  MustParse("{\"a\":0" + FlowAppsJson(r.Byte() & 1, apps, r.Time(), r.Byte() & 1) + "}", true);
  MustParse("{\"a\":0" + FlowClockJson(r.Time() % 4000000000LL) + "}");
  return 0;
}
