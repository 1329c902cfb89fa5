// Per-thread state of the database layer: the failure markers of the last
// statement, the row dialect read by the column readers, the back-off
// generator and the connections this thread holds a transaction on. Internal
// to storage/; compared by identity, never dereferenced.
#pragma once

#include <cstdint>
#include <vector>

class CDBU;

struct CDBUThreadState {
  const CDBU* lost = nullptr;
  const CDBU* lastFailed = nullptr;
  int32_t lastCode = 0;
  int32_t transient = 0;
  int32_t rowDialect = 1;
  uint32_t backoff = 0;
  std::vector<const CDBU*> held;
  int32_t commitOutcomeUnknown = 0;
  int32_t readCommitted = 0;  // scopes of dbu_read_committed.h alive on this thread
  // The last failed statement was a change sent outside a transaction whose
  // server never answered: whether it was stored is unknown, so it is not
  // sent again.
  int32_t unanswered = 0;
};

CDBUThreadState& DbuThreadState();

inline void DbuClearFailureMarkers() {
  CDBUThreadState& t = DbuThreadState();
  t.lost = nullptr;
  t.lastFailed = nullptr;
  t.lastCode = 0;
  t.transient = 0;
  t.unanswered = 0;
}
