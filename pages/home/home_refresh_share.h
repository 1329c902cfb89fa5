// The home refresh answer shared by the callers that ask at once: every
// open home page polls it, and a fleet of 10,000 devices takes a noticeable
// part of a second to gather. A caller takes the answer of a gather that
// began after it asked (never an older one); while one gathers for the same
// database, stores and heat mode, the others wait for it and then share the
// next one, so that at most one gathers at a time.
// Not here: the snapshot (home_snapshot.h) and its panels (home_panels.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CDBU;
class CEventStore;
class CTsdbStoreSet;

// HomePanelsJson of a snapshot gathered at now (or at the now of the caller
// whose gather it shares, which asked later) in the heat mode.
std::shared_ptr<const std::string> SharedHomeRefreshJson(CDBU* db, CTsdbStoreSet* stores, CEventStore* events,
                                                         const std::string& heatMode, int64_t now);
