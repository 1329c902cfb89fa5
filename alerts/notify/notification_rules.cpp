// Rule matching and the weekly schedule test.
#include "alerts/notify/notification_rules.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "alerts/incidents/severity_words.h"
#include "collect/settings/settings_text.h"
#include "collect/settings/wildcard_match.h"
#include "storage/dbu/dbu.h"

namespace {

const char* const kWeekdays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// "%d:%d" with a missing minute read as 0; false when no hour was read.
bool ParseClock(const std::string& text, int* minutes) {
  int h = 0, m = 0;
  const int n = sscanf(text.c_str(), "%d:%d", &h, &m);
  if (n < 1) return false;
  if (n < 2) m = 0;
  *minutes = h * 60 + m;
  return true;
}

// The filter's value for key, empty when absent or empty.
std::string FilterValue(const std::string& filter, const char* key) { return SettingGet(filter, key, ""); }

bool DidMismatch(const std::string& filter, int64_t did) {
  const std::string v = FilterValue(filter, "did");
  return !v.empty() && strtoll(v.c_str(), nullptr, 10) != did;
}

bool TextMismatch(const std::string& filter, const char* key, const std::string& text) {
  const std::string v = FilterValue(filter, key);
  if (v.empty()) return false;
  return text.empty() || !WildcardMatchNoCase(v, text);
}

int CollectRule(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 3) return 0;
  NotificationRule r;
  r.ncid = CDBU::ColumnInt64(row, 0);
  r.min_severity = CDBU::ColumnText(row, lengths, 1);
  r.device_filter = CDBU::ColumnText(row, lengths, 2);
  if (columns >= 5) {
    r.schedule = CDBU::ColumnText(row, lengths, 3);
    r.src_mask = CDBU::ColumnInt64(row, 4);
    if (r.src_mask == 0) r.src_mask = 1;
  }
  static_cast<std::vector<NotificationRule>*>(user)->push_back(r);
  return 0;
}

}  // namespace

const char* EventKindFilterWord(int kind) {
  switch (kind) {
    case 1: return "syslog";
    case 2: return "trap";
    case 3: return "winevent";
    case 4: return "availability";
    case 5: return "probe";
    case 6: return "flow";
    default: return "";
  }
}

bool ScheduleAllows(const std::string& schedule, int64_t now) {
  if (schedule.empty()) return true;
  const std::string days = SettingGet(schedule, "days", "");
  const std::string from = SettingGet(schedule, "from", "");
  const std::string to = SettingGet(schedule, "to", "");
  const time_t t = static_cast<time_t>(now);
  struct tm local {};
  localtime_r(&t, &local);
  if (!days.empty() && days.find(kWeekdays[local.tm_wday % 7]) == std::string::npos) return false;
  if (from.empty() || to.empty()) return true;
  int f = 0, e = 0;
  if (!ParseClock(from, &f) || !ParseClock(to, &e)) return true;
  const int n = local.tm_hour * 60 + local.tm_min;
  if (f == e) return true;
  if (f < e) return f <= n && n < e;
  return n >= f || n < e;
}

SensorAlertMatcher MakeSensorAlertMatcher(const std::string& minSeverity, const std::string& filter) {
  SensorAlertMatcher m;
  m.min_rank = SeverityRank(minSeverity);
  if (filter.empty()) return m;
  for (const char* key : {"kind", "app", "host", "srcip"})
    if (!FilterValue(filter, key).empty()) m.never = true;
  const std::string did = FilterValue(filter, "did");
  m.any_device = did.empty();
  if (!m.any_device) m.did = strtoll(did.c_str(), nullptr, 10);
  return m;
}

bool RuleMatchesSensorAlert(const std::string& severity, const std::string& minSeverity, int64_t did,
                            const std::string& filter) {
  const int rank = SeverityRank(severity);
  if (rank < SeverityRank(minSeverity)) return false;
  return filter.empty() || MakeSensorAlertMatcher(minSeverity, filter).Matches(rank, did);
}

bool RuleMatchesEventAlert(const std::string& severity, const std::string& minSeverity, int64_t did,
                           const std::string& filter, int kind, const std::string& source, const std::string& host,
                           const std::string& sourceAddress) {
  if (SeverityRank(severity) < SeverityRank(minSeverity)) return false;
  if (filter.empty()) return true;
  if (DidMismatch(filter, did)) return false;
  const std::string k = FilterValue(filter, "kind");
  if (!k.empty() && !WildcardMatchNoCase(k, EventKindFilterWord(kind))) return false;
  if (TextMismatch(filter, "app", source)) return false;
  if (TextMismatch(filter, "host", host)) return false;
  return !TextMismatch(filter, "srcip", sourceAddress);
}

int ReadNotificationRules(CDBU* db, std::vector<NotificationRule>* out) {
  if (!db || !out) return -1;
  out->clear();
  static const char kSql[] =
      "SELECT ncid, min_severity, COALESCE(device_filter,''), COALESCE(schedule,''), COALESCE(src_mask,1) FROM "
      "nrvn_s_notification_rule WHERE enabled=1";
  return db->Select(kSql, -1, CollectRule, out) < 0 ? -1 : 0;
}
