// The shared home refresh: gathers numbered in the order they began, one
// running at a time per source, the newest answer kept per source.
#include "pages/home/home_refresh_share.h"

#include <condition_variable>
#include <mutex>
#include <vector>

#include "pages/home/home_panels.h"
#include "pages/home/home_snapshot.h"

namespace {

struct HomeRefreshSource {
  const CDBU* db = nullptr;
  const CTsdbStoreSet* stores = nullptr;
  const CEventStore* events = nullptr;
  std::string heat;
  bool gathering = false;
  uint64_t seq = 0;  // of the newest gather that ended, 0 none
  std::shared_ptr<const std::string> answer;
};

struct HomeRefreshShare {
  std::mutex mu;
  std::condition_variable ended;
  uint64_t begun = 0;  // gathers begun, over every source
  std::vector<HomeRefreshSource> sources;
};

constexpr size_t kHomeRefreshSources = 8;

HomeRefreshShare& Share() {
  static HomeRefreshShare* share = new HomeRefreshShare();
  return *share;
}

// Under the share's lock; the source stays where it is while it gathers.
HomeRefreshSource* SourceFor(HomeRefreshShare& share, const CDBU* db, const CTsdbStoreSet* stores,
                             const CEventStore* events, const std::string& heat) {
  for (HomeRefreshSource& s : share.sources)
    if (s.db == db && s.stores == stores && s.events == events && s.heat == heat) return &s;
  if (share.sources.size() >= kHomeRefreshSources) {
    for (auto it = share.sources.begin(); it != share.sources.end(); ++it)
      if (!it->gathering) {
        share.sources.erase(it);
        break;
      }
  }
  share.sources.push_back(HomeRefreshSource{db, stores, events, heat});
  return &share.sources.back();
}

std::string GatherJson(CDBU* db, CTsdbStoreSet* stores, CEventStore* events, const std::string& heat, int64_t now) {
  nv_home_snapshot_t s;
  HomeSnapshotInit(&s);
  s.heat_mode = heat;
  // A snapshot that cannot be read keeps its initial figures: the panels say
  // that nothing can be established.
  if (db) (void)GatherHomeSnapshot(db, stores, events, &s, now);
  return HomePanelsJson(s, now);
}

}  // namespace

std::shared_ptr<const std::string> SharedHomeRefreshJson(CDBU* db, CTsdbStoreSet* stores, CEventStore* events,
                                                         const std::string& heatMode, int64_t now) {
  HomeRefreshShare& share = Share();
  std::unique_lock<std::mutex> lock(share.mu);
  const uint64_t arrival = share.begun;
  for (;;) {
    HomeRefreshSource* source = SourceFor(share, db, stores, events, heatMode);
    if (source->seq > arrival && source->answer) return source->answer;
    if (!source->gathering) break;
    share.ended.wait(lock);
  }
  // The sources may move while the lock is not held: each is found again by
  // what it is after every wait.
  SourceFor(share, db, stores, events, heatMode)->gathering = true;
  const uint64_t seq = ++share.begun;
  lock.unlock();
  std::shared_ptr<const std::string> answer;
  try {
    answer = std::make_shared<const std::string>(GatherJson(db, stores, events, heatMode, now));
  } catch (...) {
    lock.lock();
    SourceFor(share, db, stores, events, heatMode)->gathering = false;
    share.ended.notify_all();
    throw;
  }
  lock.lock();
  HomeRefreshSource* source = SourceFor(share, db, stores, events, heatMode);
  source->gathering = false;
  source->seq = seq;
  source->answer = answer;
  share.ended.notify_all();
  return answer;
}
