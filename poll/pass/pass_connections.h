// The database connections a pool-mode pass works on beside its own: whether
// a database takes them (another connection sees what the pass's one has
// committed), and parts of a pass's reads run side by side on the pool's
// workers, each part on a connection of its own. Not the pool or the
// connections themselves.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "poll/pool/poll_pool.h"
#include "storage/dbu/dbu_connection_pool.h"

class CDBU;

// True for a database server, and for an SQLite file in WAL mode (readers on
// other connections then run beside the pass's writes); false for an SQLite
// database in memory or in another journal mode, where a second connection
// would open another database or wait for every write.
bool DatabaseTakesPassConnections(CDBU* db);

// Runs fn(part, connection) for every part in [0, parts) on the pool's idle
// workers and the calling thread, each on a connection leased from
// connections; a part that gets no connection of its own (the lease is the
// shared one, which the pass's thread holds) runs afterwards on own, on the
// calling thread. Returns when every part has run.
template <class Fn>
void RunPartsOnConnections(CPollPool* pool, CDBUConnectionPool* connections, CDBU* own, int32_t parts, Fn&& fn) {
  if (parts <= 0) return;
  using Callable = std::remove_reference_t<Fn>;
  struct Call {
    CDBUConnectionPool* connections;
    CDBU* own;
    Callable* fn;
    std::vector<uint8_t> ran;
  } call{connections, own, &fn, std::vector<uint8_t>(static_cast<size_t>(parts), 0)};
  const auto runOne = [](void* context, int32_t part) {
    Call& c = *static_cast<Call*>(context);
    CDBUConnectionPool::Lease lease = c.connections->Acquire();
    if (!lease.Db() || lease.Db() == c.own) return;
    (*c.fn)(part, lease.Db());
    c.ran[static_cast<size_t>(part)] = 1;
  };
  pool->RunParts(parts, runOne, &call);
  for (int32_t part = 0; part < parts; ++part)
    if (!call.ran[static_cast<size_t>(part)]) fn(part, own);
}
