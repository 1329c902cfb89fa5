// The outbox rows of queued deliveries and their offer after a restart.
#include "alerts/notify/notification_outbox.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <vector>

#include "alerts/notify/channel_handoff.h"
#include "alerts/notify/delivery_item.h"
#include "alerts/notify/delivery_queue.h"
#include "alerts/notify/notification_channel.h"
#include "alerts/notify/notification_log.h"
#include "platform/host/random_bytes.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_connection_hold.h"
#include "storage/dbu/dbu_transaction.h"
#include "storage/dbu/dbu_transaction_retry.h"

namespace {

std::string JoinIds(const std::vector<int64_t>& ids) {
  std::string out;
  for (int64_t id : ids) {
    if (!out.empty()) out += ',';
    out += std::to_string(id);
  }
  return out;
}

std::vector<int64_t> SplitIds(const std::string& text) {
  std::vector<int64_t> out;
  const char* p = text.c_str();
  while (*p) {
    char* end = nullptr;
    const long long v = strtoll(p, &end, 10);
    if (end == p) break;
    if (v > 0) out.push_back(v);
    p = *end == ',' ? end + 1 : end;
  }
  return out;
}

// One outbox row of an earlier run, with its log row's status.
struct OutboxRow {
  int64_t nlid = 0;
  int64_t kind = 0;
  int64_t aid = 0;
  int64_t ncid = 0;
  int64_t queued_at = 0;
  std::string detail, subject, body, nlids, status;
};

int TakeOutboxRow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 10) return 0;
  OutboxRow r;
  r.nlid = CDBU::ColumnInt64(row, 0);
  r.kind = CDBU::ColumnInt64(row, 1);
  r.aid = CDBU::ColumnInt64(row, 2);
  r.ncid = CDBU::ColumnInt64(row, 3);
  r.queued_at = CDBU::ColumnInt64(row, 4);
  r.detail = CDBU::ColumnText(row, lengths, 5);
  r.subject = CDBU::ColumnText(row, lengths, 6);
  r.body = CDBU::ColumnText(row, lengths, 7);
  r.nlids = CDBU::ColumnText(row, lengths, 8);
  r.status = CDBU::ColumnText(row, lengths, 9);
  static_cast<std::vector<OutboxRow>*>(user)->push_back(std::move(r));
  return 0;
}

void ClearOutboxRows(void* user) { static_cast<std::vector<OutboxRow>*>(user)->clear(); }

int TagWithThisRun(CDBU* db, int64_t key) {
  CDBUBindList b;
  b.AddInt64(OutboxRunId());
  b.AddInt64(key);
  return db->UpdatePrepared("UPDATE nrvn_s_notification_outbox SET run_id=? WHERE nlid=?", -1, &b) < 0 ? -1 : 0;
}

}  // namespace

int64_t OutboxRunId() {
  static const int64_t id = [] {
    uint64_t v = 0;
    if (RandomBytes(&v, sizeof v) != 0 || v == 0)
      v = (static_cast<uint64_t>(time(nullptr)) << 20) ^ static_cast<uint64_t>(getpid());
    return static_cast<int64_t>(v & 0x7FFFFFFFFFFFFFFFull);
  }();
  return id;
}

int64_t OutboxKey(const DeliveryItem& item) {
  if (item.kind == DeliveryItem::kDigest) return item.nlids.empty() ? 0 : item.nlids.front();
  return item.nlid;
}

int OutboxAdd(CDBU* db, const DeliveryItem& item) {
  const int64_t key = OutboxKey(item);
  if (!db || key <= 0) return -1;
  static const char kInsert[] =
      "INSERT INTO nrvn_s_notification_outbox (nlid, kind, aid, ncid, queued_at, detail, subject, body, nlids, "
      "run_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  const std::string nlids = item.kind == DeliveryItem::kDigest ? JoinIds(item.nlids) : std::string();
  CDBUBindList b;
  b.AddInt64(key);
  b.AddInt64(item.kind == DeliveryItem::kDigest ? DeliveryItem::kDigest : DeliveryItem::kAlert);
  b.AddInt64(item.aid);
  b.AddInt64(item.ncid);
  b.AddInt64(item.queued_at);
  b.AddText(item.detail.c_str(), static_cast<int32_t>(item.detail.size()));
  b.AddText(item.subject.c_str(), static_cast<int32_t>(item.subject.size()));
  b.AddText(item.body.c_str(), static_cast<int32_t>(item.body.size()));
  b.AddText(nlids.c_str(), static_cast<int32_t>(nlids.size()));
  b.AddInt64(OutboxRunId());
  return db->UpdatePrepared(kInsert, -1, &b) < 0 ? -1 : 0;
}

int OutboxRemove(CDBU* db, int64_t key) {
  if (!db || key <= 0) return -1;
  CDBUBindList b;
  b.AddInt64(key);
  return db->UpdatePrepared("DELETE FROM nrvn_s_notification_outbox WHERE nlid=?", -1, &b) < 0 ? -1 : 0;
}

int ClaimDigestWindow(CDBU* db, const DeliveryItem& item) {
  if (!db || item.nlids.empty()) return -1;
  TransactionRunOutcome run;
  return RunTransactionWithRetry(
      db,
      [&](CDBUTransaction& tx) {
        if (tx.NoteResult(NotificationLogSetStatus(db, item.nlids, "sent", false), "claiming the window") < 0)
          return -1;
        return tx.NoteResult(OutboxAdd(db, item), "keeping the digest until it is delivered");
      },
      &run);
}

int SettleDigestWindow(CDBU* db, const DeliveryItem& item, const std::string& status, bool takeLock) {
  if (!db || item.nlids.empty()) return -1;
  CDBUConnectionHold hold(db, takeLock);
  TransactionRunOutcome run;
  return RunTransactionWithRetry(
      db,
      [&](CDBUTransaction& tx) {
        if (tx.NoteResult(NotificationLogSetStatus(db, item.nlids, status, false), "the window's status") < 0)
          return -1;
        return tx.NoteResult(OutboxRemove(db, OutboxKey(item)), "removing the delivered digest's copy");
      },
      &run);
}

int OfferQueuedBeforeRestart(CDBU* db, int64_t now, DeliveryQueue* queue, OutboxOfferCounts* counts,
                             std::string* error) {
  OutboxOfferCounts local;
  OutboxOfferCounts& c = counts ? *counts : local;
  c = OutboxOfferCounts();
  if (error) error->clear();
  if (!db || !queue) return -1;
  const auto fail = [&](const std::string& what) {
    if (error && error->empty()) {
      const char* text = db->LastErrorText();
      *error = what + " (" + (text && *text ? text : "no error text") + ")";
    }
    return -1;
  };
  static const char kRows[] =
      "SELECT o.nlid, o.kind, o.aid, o.ncid, o.queued_at, COALESCE(o.detail,''), COALESCE(o.subject,''), "
      "COALESCE(o.body,''), COALESCE(o.nlids,''), COALESCE(l.nstatus,'') FROM nrvn_s_notification_outbox o LEFT JOIN "
      "nrvn_s_notification_log l ON l.nlid = o.nlid WHERE o.run_id <> ? ORDER BY o.queued_at, o.nlid";
  std::vector<OutboxRow> rows;
  CDBUBindList binds;
  binds.AddInt64(OutboxRunId());
  if (CDBU::SelectBoundWithRetry(db, kRows, -1, &binds, TakeOutboxRow, &rows, ClearOutboxRows) < 0)
    return fail("the notifications queued before the restart could not be read");
  bool failed = false;
  for (const OutboxRow& r : rows) {
    DeliveryItem item;
    item.kind = r.kind == DeliveryItem::kDigest ? DeliveryItem::kDigest : DeliveryItem::kAlert;
    item.aid = r.aid;
    item.ncid = r.ncid;
    item.queued_at = r.queued_at;
    item.detail = r.detail;
    item.subject = r.subject;
    item.body = r.body;
    const bool digest = item.kind == DeliveryItem::kDigest;
    if (digest)
      item.nlids = SplitIds(r.nlids);
    else
      item.nlid = r.nlid;
    // Its outcome is on its row already (the kill fell after it): nothing
    // is owed.
    if (r.status != (digest ? "sent" : "queued") || (digest && item.nlids.empty())) {
      if (OutboxRemove(db, r.nlid) < 0) failed = true;
      ++c.settled;
      continue;
    }
    const auto giveUp = [&](const std::string& reason) {
      const int rc = digest ? SettleDigestWindow(db, item, "failed", false)
                            : NotificationLogUpdate(db, "failed", item.nlid, item.detail + ": " + reason, false);
      if (rc < 0) {
        WarnNotificationLogWrite("a delivery given up after the restart", item.aid, item.ncid);
        failed = true;
      }
    };
    if (now - r.queued_at > kRedeliveryHorizonS) {
      giveUp("not delivered: queued more than a day before the service started again");
      ++c.too_old;
      continue;
    }
    NotificationChannel channel;
    const int found = ReadNotificationChannel(db, &channel, r.ncid);
    if (found < 0) return fail("a channel of the notifications queued before the restart could not be read");
    if (found == 0) {
      giveUp("not delivered: its channel is no longer enabled");
      ++c.no_channel;
      continue;
    }
    item.ntype = channel.ntype;
    item.nconfig = channel.nconfig;
    item.fallback_ncid = channel.fallback_ncid;
    // This run holds it from now on: a later offer passes it over.
    if (TagWithThisRun(db, r.nlid) < 0) return fail("a notification queued before the restart could not be taken over");
    const int pushed = queue->Push(item);
    if (pushed == 0) {
      ++c.offered;
      continue;
    }
    ++c.refused;
    const std::string reason = QueueRefusalReason(pushed, queue);
    giveUp(reason);
    if (digest && NotificationLogInsert(db, "failed", item.aid, item.ncid, now, "digest: " + reason) < 0)
      WarnNotificationLogWrite("a refused digest", item.aid, item.ncid);
  }
  return failed ? fail("an outcome of a notification queued before the restart could not be written") : 0;
}
