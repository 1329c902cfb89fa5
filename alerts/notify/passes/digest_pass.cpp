// The digest pass: the queued entries of each digest channel sent as one
// message once the oldest has waited the channel's interval.
#include <vector>

#include "alerts/incidents/incident_texts.h"
#include "alerts/labels/incident_sensor_label.h"
#include "alerts/notify/channel_handoff.h"
#include "alerts/notify/delivery_queue.h"
#include "alerts/notify/notification_channel.h"
#include "alerts/notify/notification_log.h"
#include "alerts/notify/notification_outbox.h"
#include "alerts/notify/passes/notification_passes.h"
#include "alerts/notify/notification_texts.h"
#include "inventory/catalog/operator_texts.h"
#include "storage/dbu/dbu.h"

namespace {

struct DigestChannel {
  int64_t ncid = 0, digest_min = 0, fallback_ncid = 0;
  std::string ntype, nconfig;
};

struct DigestEntry {
  int64_t nlid = 0, sent_at = 0, dpid = 0, aid = 0;
  std::string detail, severity, value, device, code, message, unit;
  nv_incident_sensor_t sensor;
};

int CollectChannel(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 5) return 0;
  DigestChannel c;
  c.ncid = CDBU::ColumnInt64(row, 0);
  c.ntype = CDBU::ColumnText(row, lengths, 1);
  c.nconfig = CDBU::ColumnText(row, lengths, 2);
  c.digest_min = CDBU::ColumnInt64(row, 3);
  c.fallback_ncid = CDBU::ColumnInt64(row, 4);
  static_cast<std::vector<DigestChannel>*>(user)->push_back(c);
  return 0;
}

int CollectEntry(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 18) return 0;
  DigestEntry e;
  e.nlid = CDBU::ColumnInt64(row, 0);
  e.sent_at = CDBU::ColumnInt64(row, 1);
  e.detail = CDBU::ColumnText(row, lengths, 2);
  e.severity = CDBU::ColumnText(row, lengths, 3);
  e.value = CDBU::ColumnText(row, lengths, 4);
  e.device = CDBU::ColumnText(row, lengths, 5);
  e.code = CDBU::ColumnText(row, lengths, 6);
  e.message = CDBU::ColumnText(row, lengths, 7);
  e.dpid = CDBU::ColumnInt64(row, 8);
  e.aid = CDBU::ColumnInt64(row, 9);
  ReadIncidentSensor(row, lengths, 10, &e.sensor);
  if (columns > 18) e.unit = CDBU::ColumnText(row, lengths, 18);
  static_cast<std::vector<DigestEntry>*>(user)->push_back(e);
  return 0;
}

void ClearEntries(void* user) { static_cast<std::vector<DigestEntry>*>(user)->clear(); }

std::string EntryLine(const DigestEntry& e) {
  const std::string reason = IncidentFailureReason(e.severity, e.dpid, e.message);
  // An event incident keeps its key where a reading goes: it is named as
  // the console names it, and it has no value.
  const bool keyed = IncidentValueIsKey(e.value);
  const std::string named = keyed && e.code == e.value ? IncidentKeyText(e.code) : e.code;
  const std::string label = e.sensor.dpid > 0 ? SensorLabelWithPlace(e.code, e.sensor.primary_dpid,
                                                                      e.sensor.instance_count,
                                                                      IncidentSensorPlaceText(e.sensor))
                                              : named;
  std::string line = "- [" + (e.detail.empty() ? std::string("event") : e.detail) + "] " +
                     SeverityWithFailureNote(e.severity, reason) + " " + label + " on " + SingleLineText(e.device);
  const std::string reading = IncidentReadingText(e.value, e.unit);
  if (!reading.empty()) line += " (value " + SingleLineText(reading) + ")";
  if (!reason.empty()) line += ": " + reason;
  // An event incident's code and value are its sender's application and
  // message id: one line each, so that no entry forges another.
  return SingleLineText(line) + "\n";
}

}  // namespace

int NotifyDigests(CDBU* db, ChannelSendFn send, int64_t now, DeliveryQueue* queue) {
  if (!db || !send) return 0;
  std::vector<DigestChannel> channels;
  if (db->Select("SELECT ncid, ntype, nconfig, COALESCE(digest_min,0), COALESCE(fallback_ncid,0) FROM "
                 "nrvn_s_notification_channel WHERE enabled=1 AND COALESCE(digest_min,0) > 0",
                 -1, CollectChannel, &channels) < 0)
    return 0;
  int count = 0;
  for (const DigestChannel& c : channels) {
    const std::string sql =
        std::string("SELECT l.nlid, l.sent_at, COALESCE(l.ndetail,''), a.severity, COALESCE(a.triggered_value,''), "
                    "COALESCE(d.primary_address, NULLIF(a.source_label,''), 'unknown source'), COALESCE(pd.code, "
                    "a.triggered_value, ''), COALESCE(a.message,''), a.dpid, l.aid, ") +
        IncidentSensorColumnsSql() + ", COALESCE(pd.unit,'')" +
        " FROM nrvn_s_notification_log l JOIN nrvn_s_alert a ON a.aid=l.aid LEFT JOIN nrvn_s_device d ON "
        "d.did=a.did " +
        IncidentSensorJoinsSql() + " WHERE l.ncid=" + std::to_string(c.ncid) +
        " AND l.nstatus='queued' AND (a.dpid=0 OR (dp.dpid IS NOT NULL AND d.did IS NOT NULL)) AND "
        "COALESCE(a.held_at,0) = 0 ORDER BY l.sent_at, l.nlid";
    std::vector<DigestEntry> entries;
    if (CDBU::SelectWithRetry(db, sql.c_str(), -1, CollectEntry, &entries, ClearEntries) < 0 || entries.empty())
      continue;
    if (now - entries.front().sent_at < c.digest_min * 60) continue;
    const long long n = static_cast<long long>(entries.size());
    const std::string subject =
        "[Norvane] digest: " + std::to_string(n) + " notification" + (n == 1 ? "" : "s");
    std::string body = FormatCountNoun(n, "notification", "notifications") + " in the last " +
                       std::to_string(static_cast<long long>(c.digest_min)) + " minute window:\n";
    std::vector<int64_t> nlids;
    for (const DigestEntry& e : entries) {
      body += EntryLine(e);
      nlids.push_back(e.nlid);
    }
    const int64_t firstAid = entries.front().aid;
    const bool usableFallback = c.fallback_ncid > 0 && c.fallback_ncid != c.ncid;
    if (queue) {
      DeliveryItem item;
      item.kind = DeliveryItem::kDigest;
      item.ntype = c.ntype;
      item.nconfig = c.nconfig;
      item.subject = subject;
      item.body = body;
      item.ncid = c.ncid;
      item.detail = "digest";
      item.queued_at = now;
      item.fallback_ncid = c.fallback_ncid;
      item.nlids = nlids;
      item.aid = usableFallback ? firstAid : 0;
      // The claim comes first, so a window is never sent twice; with it the
      // digest's outbox copy, so that a kill before its delivery does not
      // lose it.
      if (ClaimDigestWindow(db, item) < 0) {
        WarnNotificationLogWrite("a digest window's claim", firstAid, c.ncid);
        continue;
      }
      const int pushed = queue->Push(item);
      if (pushed == 0) {
        ++count;
        continue;
      }
      if (SettleDigestWindow(db, item, "failed", false) < 0)
        WarnNotificationLogWrite("a refused digest's correction", firstAid, c.ncid);
      if (NotificationLogInsert(db, "failed", firstAid, c.ncid, now, "digest: " + QueueRefusalReason(pushed, queue)) <
          0)
        WarnNotificationLogWrite("a refused digest", firstAid, c.ncid);
      continue;
    }
    // The claim comes first, so a window is never sent twice.
    if (NotificationLogSetStatus(db, nlids, "sent", false) < 0) {
      WarnNotificationLogWrite("a digest window's claim", firstAid, c.ncid);
      continue;
    }
    std::string text;
    if (send(c.ntype, c.nconfig, subject, body, &text) >= 0) {
      ++count;
      continue;
    }
    if (NotificationLogSetStatus(db, nlids, "failed", false) < 0)
      WarnNotificationLogWrite("a failed digest's correction", firstAid, c.ncid);
    NotificationChannel fallback;
    if (usableFallback && LoadNotificationChannel(db, &fallback, c.fallback_ncid)) {
      std::string text2;
      const int r2 = send(fallback.ntype, fallback.nconfig, "[fallback] " + subject, body, &text2);
      if (NotificationLogInsert(db, r2 >= 0 ? "sent" : "failed", firstAid, c.fallback_ncid, now, "fallback-digest") <
          0)
        WarnNotificationLogWrite("a digest fallback", firstAid, c.fallback_ncid);
    }
  }
  return count;
}
