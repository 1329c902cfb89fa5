// WMI diagnostic lines and required instances.
#include "poll/pass/wmi_diagnostics.h"

#include <cstdio>
#include <set>

#include "collect/settings/settings_text.h"
#include "poll/pass/judging/judge_readings.h"

namespace {

constexpr int kLineCap = 20;
constexpr int64_t kQuietS = 600;
constexpr size_t kMemoryCap = 4095;

}  // namespace

std::string BlankControlChars(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return out;
}

std::string WmiDiagLine(const WmiPollFailure& record) {
  const CollectNote& note = record.note;
  const int32_t firstNext = note.first_answer_ms;
  const int32_t deadline = note.wmi_wait_ms;
  char suffix[96];
  if (note.remote)
    std::snprintf(suffix, sizeof suffix, " (asked on the probe; its query timings are not sent to this server)");
  else if (deadline > 0 && firstNext < 0)
    std::snprintf(suffix, sizeof suffix, " (first Next not reached, deadline %d ms)", deadline);
  else if (deadline > 0)
    std::snprintf(suffix, sizeof suffix, " (first Next %d ms, deadline %d ms)", firstNext, deadline);
  else
    std::snprintf(suffix, sizeof suffix, " (no query issued)");
  return "[wmi] " + BlankControlChars(record.address) + " " + BlankControlChars(record.wmi_class) + ": " +
         BlankControlChars(note.reason.empty() ? "(the collector gave no reason)" : note.reason) + suffix;
}

bool WmiDiagAllowed(WmiDiagMemory* memory, const std::string& key, int64_t now, bool record) {
  if (!memory) return true;
  const auto it = memory->find(key);
  if (it != memory->end() && it->second <= now && now - it->second < kQuietS) return false;
  if (!record) return true;
  if (it == memory->end() && memory->size() > kMemoryCap) {
    for (auto e = memory->begin(); e != memory->end();) {
      if (e->second > now || now - e->second >= kQuietS)
        e = memory->erase(e);
      else
        ++e;
    }
    if (memory->size() > kMemoryCap) memory->clear();
  }
  (*memory)[key] = now;
  return true;
}

int WmiDiagLines(WmiDiagMemory* memory, const std::vector<WmiPollFailure>& records, int64_t now,
                 std::vector<std::string>* lines) {
  int itemised = 0;
  std::set<std::string> failures, reconnects;
  for (const WmiPollFailure& r : records) {
    const std::string key = r.address + "|" + r.wmi_class + (r.rc >= 0 ? "|retry" : "");
    if (itemised >= kLineCap) {
      if (WmiDiagAllowed(memory, key, now, false)) (r.rc < 0 ? failures : reconnects).insert(key);
      continue;
    }
    if (!WmiDiagAllowed(memory, key, now, true)) continue;
    if (lines) lines->push_back(WmiDiagLine(r));
    ++itemised;
  }
  if (!failures.empty() || !reconnects.empty()) {
    std::string line = "[wmi] ";
    if (!failures.empty()) line += std::to_string(failures.size()) + " more host/class failure(s)";
    if (!failures.empty() && !reconnects.empty()) line += " and ";
    if (!reconnects.empty()) line += std::to_string(reconnects.size()) + " more recovered reconnect(s)";
    line += " this cycle not itemised (at most " + std::to_string(kLineCap) +
            " lines per cycle; these are itemised only if they happen again, and each host and class is logged at "
            "most once per " + std::to_string(kQuietS / 60) + " min)";
    if (lines) lines->push_back(line);
  }
  return itemised;
}

int MissingRequiredInstances(const std::vector<nv_reading_t>& readings, const CollectNote& note,
                             const std::string& overrideText, const std::string& settings, std::string* detail) {
  if (detail) detail->clear();
  const std::set<std::string> wanted = WantedInstances(overrideText);
  if (SettingGet(settings, "wmi_require_instances", "") == "1" && wanted.empty()) return 0;
  std::set<std::string> present;
  for (const nv_reading_t& r : readings) {
    if (r.instance.empty() || (!wanted.empty() && !wanted.count(r.instance))) continue;
    present.insert(r.label.empty() ? r.instance : r.label);
  }
  int missing = 0;
  for (size_t i = 0; i < note.missing_instances.size(); ++i) {
    const std::string& key = note.missing_instances[i];
    if (key.empty()) continue;
    const std::string name = note.missing_labels.size() > i ? note.missing_labels[i] : key;
    if (!wanted.empty() && !wanted.count(name)) continue;
    if (present.count(key)) continue;
    if (missing == 0 && detail && note.missing_reasons.size() > i) *detail = note.missing_reasons[i];
    ++missing;
  }
  return missing;
}
