// The kept devices pages: what each was made from, found again by equality,
// a few at a time (one per user and view in use).
#include "pages/devices/list/devices_page_cache.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

#include "pages/devices/list/device_rows.h"
#include "pages/devices/list/devices_model.h"
#include "pages/devices/list/devices_page.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_outside_writes.h"
#include "storage/dbu/dbu_write_watch.h"
#include "web/server/gzip_answer.h"

namespace {

// Everything a devices page is made from besides the time.
struct DevicesPageKey {
  std::string templateText;
  std::string user, tier;
  std::vector<int64_t> tabs;
  bool hasShow = false;
  std::string show, search;
  bool packetCapture = false;
  int32_t observing = 0, blind = 0, tick = 0;
  int64_t since = 0;
  bool beat = false;
  int64_t lastRunStart = 0;
  std::string statusFacts;  // what the status markers show (AppendStatusMarkerFacts)
  uint64_t database = 0, connection = 0;
  int64_t dataVersion = 0;
  uint64_t watchCount = 0;

  bool operator==(const DevicesPageKey& o) const {
    return user == o.user && tier == o.tier && tabs == o.tabs && hasShow == o.hasShow && show == o.show &&
           search == o.search && packetCapture == o.packetCapture && observing == o.observing &&
           blind == o.blind && tick == o.tick && since == o.since && beat == o.beat &&
           lastRunStart == o.lastRunStart && database == o.database &&
           connection == o.connection && dataVersion == o.dataVersion && watchCount == o.watchCount &&
           statusFacts == o.statusFacts && templateText == o.templateText;
  }
};

struct KeptDevicesPage {
  DevicesPageKey key;
  int64_t madeAt = 0, changesAt = 0;  // answered for times in [madeAt, changesAt)
  std::shared_ptr<const std::string> gzip;
};

struct KeptDevicesPages {
  std::mutex mu;
  std::vector<KeptDevicesPage> pages;  // the newest last
};

constexpr size_t kKeptDevicesPages = 8;

KeptDevicesPages& KeptDevicesPagesOf() {
  static KeptDevicesPages* kept = new KeptDevicesPages();
  return *kept;
}

int DevicesPageWatch() {
  static const int watch =
      DbuWatchTables({"nrvn_s_device", "nrvn_s_group_rule", "nrvn_s_device_type", "nrvn_s_probe",
                      "nrvn_s_dependency", "nrvn_s_discovered_endpoint", "nrvn_s_device_address"});
  return watch;
}

}  // namespace

void DevicesPageAnswer(const std::string& templateText, const nv_devices_page_input_t& in,
                       nv_devices_page_answer_t* out) {
  out->gzip.reset();
  out->html.clear();
  CDBU* db = in.db;
  const int watch = DevicesPageWatch();
  // The watch and the data version are read before what they guard.
  DevicesPageKey key;
  if (db) {
    key.watchCount = DbuWatchCount(watch);
    key.database = db->DatabaseSerial();
    key.connection = db->ConnectionSerial();
    key.dataVersion = DbuOutsideWriteVersion(db);
  }
  DevicesPageFacts facts;
  LoadDevicesPageFacts(db, in.now, &facts);
  key.templateText = templateText;
  key.user = in.userName;
  key.tier = in.tier;
  key.tabs = in.tabs;
  key.hasShow = in.show != nullptr;
  key.show = in.show ? in.show : "";
  key.search = in.search;
  key.packetCapture = in.packetCapture;
  key.observing = facts.observe.observing;
  key.blind = facts.observe.blind;
  key.tick = facts.observe.tick;
  key.since = facts.observe.since;
  key.beat = facts.observe.last_beat > 0;
  key.lastRunStart = facts.last_run_start;
  if (facts.statuses) key.statusFacts.reserve(facts.statuses->size() * 12);
  if (facts.statuses)
    for (const DeviceStatusRow& row : *facts.statuses)
      AppendStatusMarkerFacts(&key.statusFacts, row, facts.observe.tick, in.now);
  const bool keepable =
      db && watch >= 0 && key.dataVersion >= 0 && facts.statuses && facts.flows.empty() && !facts.read.Failed();
  KeptDevicesPages& kept = KeptDevicesPagesOf();
  if (keepable) {
    std::lock_guard<std::mutex> lock(kept.mu);
    for (const KeptDevicesPage& p : kept.pages)
      if (in.now >= p.madeAt && in.now < p.changesAt && p.key == key) {
        out->gzip = p.gzip;
        return;
      }
  }
  int64_t changesAt = 0;
  out->html = DevicesPageHtml(templateText, in, facts, &changesAt);
  if (!keepable || changesAt <= in.now || out->html.size() <= kGzipMinBytes) return;
  auto packed = std::make_shared<std::string>();
  if (!GzipCompress(out->html.data(), out->html.size(), packed.get(), GzipAnswerLevel(out->html.size())) ||
      packed->size() >= out->html.size())
    return;
  out->html.clear();
  out->gzip = packed;
  std::lock_guard<std::mutex> lock(kept.mu);
  // Pages made from an older state of the tables are of no further use.
  kept.pages.erase(std::remove_if(kept.pages.begin(), kept.pages.end(),
                                  [&](const KeptDevicesPage& p) {
                                    return p.key.database == key.database &&
                                           (p.key.watchCount != key.watchCount || p.key.dataVersion != key.dataVersion ||
                                            p.changesAt <= in.now);
                                  }),
                   kept.pages.end());
  if (kept.pages.size() >= kKeptDevicesPages) kept.pages.erase(kept.pages.begin());
  kept.pages.push_back(KeptDevicesPage{std::move(key), in.now, changesAt, std::move(packed)});
}
