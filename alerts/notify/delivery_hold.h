// CDeliveryHold: holds back, on its own thread, the deliveries that channel
// hand-offs start while the transaction that writes their "queued" rows is
// still open: the push of an item into the delivery queue, or a delivery at
// once when there is no queue. The item may go only once those rows (and
// the change they announce) are committed; Release after the commit starts
// them, and a hold ended without Release drops them, as the rollback drops
// the rows. Not the hand-off itself (channel_handoff.h).
#pragma once

#include <functional>
#include <vector>

class CDeliveryHold {
 public:
  CDeliveryHold();
  ~CDeliveryHold();
  CDeliveryHold(const CDeliveryHold&) = delete;
  CDeliveryHold& operator=(const CDeliveryHold&) = delete;

  // The innermost hold open on this thread, or null.
  static CDeliveryHold* Current();

  // A delivery to start once the transaction has committed.
  void Add(std::function<void()> start);
  // A hand-off inside the hold failed: its transaction must not commit.
  void NoteFailure() { failed_ = true; }
  bool Failed() const { return failed_; }
  // Forgets what was held and the failure (a transaction run again).
  void Clear();
  // The transaction committed: starts what was held, in order. Inside an
  // outer hold everything goes to that one instead (its own transaction
  // decides).
  void Release();

 private:
  CDeliveryHold* outer_;
  std::vector<std::function<void()>> held_;
  bool failed_ = false;
};
