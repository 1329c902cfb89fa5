// The storm summary: every event incident the event-alert pass left pending,
// told once per matching channel.
#include <vector>

#include "alerts/incidents/severity_words.h"
#include "alerts/notify/channel_handoff.h"
#include "alerts/notify/passes/event_alert_pass.h"
#include "alerts/notify/notification_rules.h"
#include "inventory/catalog/operator_texts.h"
#include "storage/dbu/dbu.h"

namespace {

const char kPending[] = " FROM nrvn_s_alert WHERE dpid = 0 AND state = 'active' AND COALESCE(notify_pending, 0) = 1";

struct SourceCount {
  std::string label;
  int64_t count = 0;
};

int CollectSource(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 2) return 0;
  static_cast<std::vector<SourceCount>*>(user)->push_back({CDBU::ColumnText(row, lengths, 0), CDBU::ColumnInt64(row, 1)});
  return 0;
}

}  // namespace

int EventStormSummary(CDBU* db, ChannelSendFn send, int64_t now, bool everyDeviceWindow, DeliveryQueue* queue,
                      bool* failed) {
  if (!db || !send) return 0;
  const auto failHere = [failed]() {
    *failed = true;
    return 0;
  };
  int64_t n = 0, high = 0;
  const int counted = CDBU::SelectFirstInt64(db, std::string("SELECT COUNT(*)") + kPending, &n);
  if (counted < 0) return failHere();
  if (n <= 0) return 0;
  const int highest = CDBU::SelectFirstInt64(db, std::string("SELECT MAX(aid)") + kPending, &high);
  if (highest < 0) return failHere();
  if (highest == 0 || high <= 0) return 0;
  if (!everyDeviceWindow) {
    int64_t low = 0;
    if (CDBU::SelectFirstInt64(db, std::string("SELECT MIN(aid)") + kPending, &low) < 0) return failHere();
    std::string worst;
    const std::string worstSql = "SELECT " + CDBU::TopClause(db, 1) + "severity" + kPending +
                                 " ORDER BY (CASE severity WHEN 'critical' THEN 40 WHEN 'error' THEN 40 WHEN "
                                 "'warning' THEN 30 WHEN 'info' THEN 10 ELSE 0 END) DESC " +
                                 CDBU::LimitClause(db, 1);
    if (CDBU::SelectFirstText(db, worstSql, &worst) < 0) return failHere();
    worst = SingleLineText(worst);
    if (worst.empty()) worst = "warning";
    std::vector<SourceCount> sources;
    const std::string sourceSql = "SELECT " + CDBU::TopClause(db, 10) +
                                  "COALESCE(NULLIF(source_label,''), 'unknown source'), COUNT(*)" + kPending +
                                  " GROUP BY COALESCE(NULLIF(source_label,''), 'unknown source') ORDER BY COUNT(*) DESC" +
                                  CDBU::LimitClause(db, 10);
    if (db->Select(sourceSql.c_str(), -1, CollectSource, &sources) < 0) sources.clear();
    const std::string subject = "[Norvane] EVENT STORM - " + FormatCountNoun(n, "further event", "further events") +
                                " (" + worst + ")";
    std::string body =
        "A burst of events exceeded the per-pass notification cap, so they are\nsummarised here instead of being sent "
        "individually.\nEvery one of them is in the console under Events.\n\n" +
        FormatCountNoun(n, "further event alert", "further event alerts") + ", worst severity " + worst + ".\n";
    if (!sources.empty()) {
      body += "\nBy source:\n";
      for (const SourceCount& s : sources)
        body += "  " + SingleLineText(s.label) + ": " + std::to_string(static_cast<long long>(s.count)) + "\n";
    }
    std::vector<NotificationRule> rules;
    if (ReadNotificationRules(db, &rules) < 0) return failHere();
    std::vector<int64_t> served;
    for (const NotificationRule& r : rules) {
      if ((r.src_mask & 2) == 0 || SeverityRank(r.min_severity) > SeverityRank(worst)) continue;
      if (!ScheduleAllows(r.schedule, now)) continue;
      bool seen = false;
      for (int64_t id : served) seen |= id == r.ncid;
      if (seen) continue;
      served.push_back(r.ncid);
      if (QueueChannelNotification(db, subject, low, r.ncid, now, body, "event-storm", send, queue) < 0)
        return failHere();
    }
  }
  const std::string clear = "UPDATE nrvn_s_alert SET notify_pending = 0 WHERE dpid = 0 AND state = 'active' AND "
                            "COALESCE(notify_pending, 0) = 1 AND aid <= " +
                            std::to_string(static_cast<long long>(high));
  // Inside the pass's transaction: no statement retry of its own.
  if (db->Update(clear.c_str(), -1) < 0) return failHere();
  return static_cast<int>(n);
}
