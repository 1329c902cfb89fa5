// The outbox (nrvn_s_notification_outbox): the durable copy of every item
// in the delivery queue, so that what a kill took out of memory is
// delivered after the restart. A notification's row (kind 1, keyed by its
// "queued" log row) is written with that row and goes when the row gets
// its outcome; a digest's (kind 3, keyed by its window's first log row)
// is written with the window's claim and goes with its delivery. Each row
// names the run of the service that queued it. Not the queue (memory
// only) nor the notification log.
#pragma once

#include <cstdint>
#include <string>

class CDBU;
class DeliveryQueue;
struct DeliveryItem;

// A delivery queued longer than this before the service started again is
// given up rather than delivered: the delivery label names delays up to a
// day, and beyond it the reminders speak of the incident instead.
constexpr int64_t kRedeliveryHorizonS = 86400;

// This run of the service (a random number drawn once per process).
int64_t OutboxRunId();
// The row's key: the item's log row, a digest's first entry.
int64_t OutboxKey(const DeliveryItem& item);

// The item's row, on the connection as it stands (inside the caller's
// transaction; no lock or transaction of its own). 0 or -1.
int OutboxAdd(CDBU* db, const DeliveryItem& item);
// The row of that key, likewise. 0 or -1.
int OutboxRemove(CDBU* db, int64_t key);

// A digest window: its entries' status set ("sent" claims it) and its
// outbox row written, together. 0 or -1 (nothing changed).
int ClaimDigestWindow(CDBU* db, const DeliveryItem& item);
// The window's entries set to status and its row removed, together
// ("failed" after a failed delivery, "queued" to be collected again).
// takeLock: the sender thread's writes. 0 or -1.
int SettleDigestWindow(CDBU* db, const DeliveryItem& item, const std::string& status, bool takeLock);

// What offering again found.
struct OutboxOfferCounts {
  int32_t offered = 0;      // pushed into this run's queue
  int32_t too_old = 0;      // queued longer than kRedeliveryHorizonS: failed
  int32_t no_channel = 0;   // the channel is no longer enabled: failed
  int32_t refused = 0;      // the queue refused them: failed
  int32_t settled = 0;      // their row had its outcome already: only the outbox row went
};

// The items an earlier run of the service queued and did not deliver, in
// the order they were queued, pushed into queue with their texts (the
// channel read again); each row then names this run. 0 done; -1 a read or
// write failed (*error says which): what was not offered yet stays for the
// next call.
int OfferQueuedBeforeRestart(CDBU* db, int64_t now, DeliveryQueue* queue, OutboxOfferCounts* counts,
                             std::string* error);
