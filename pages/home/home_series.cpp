// The time-series pass of the home snapshot: hourly latency and loss of the
// last day per device, site and fleet (heat map, trend series, latest
// values), and the busiest interface links of the last 10 minutes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "pages/frame/page_routines.h"
#include "pages/home/home_snapshot.h"
#include "storage/dbu/dbu.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_row.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "web/access/audit_trail.h"

namespace {

using HourLists = std::vector<std::vector<double>>;  // 24 lists

struct DeviceRecord {
  std::string name;
  double recent = -1;
  double hours[24];
};

struct SiteWork {
  HourLists hours = HourLists(24);
  std::vector<DeviceRecord> devices;
};

std::string SiteOf(const nv_home_series_input_t& in, int64_t did) {
  auto it = in.sites.find(did);
  return it == in.sites.end() ? std::string("Central") : it->second;
}

std::string NameOf(const nv_home_series_input_t& in, int64_t did) {
  auto it = in.names.find(did);
  return it == in.names.end() ? "dev-" + Int64ToText(did) : it->second;
}

std::vector<nv_heat_cell_t> Cells(bool lossMode, const double* values, const std::string& name,
                                  const nv_home_snapshot_t& s) {
  std::vector<nv_heat_cell_t> cells;
  cells.reserve(24);
  for (int h = 0; h < 24; ++h) cells.push_back(BuildHeatCell(lossMode, values[h], name, 23 - h, s.hour_unobserved[h]));
  return cells;
}

// Scales hourly figures to the largest; fills series, latest and (for
// latency) the rising flag.
void Series(const double* perHour, std::vector<double>* series, double* latest, bool* rising) {
  bool any = false;
  double max = 0;
  for (int h = 0; h < 24; ++h)
    if (perHour[h] >= 0) {
      any = true;
      max = std::max(max, perHour[h]);
    }
  if (!any) return;
  series->assign(24, -1);
  for (int h = 0; h < 24; ++h) {
    if (perHour[h] < 0) continue;
    (*series)[h] = max > 0 ? perHour[h] / max : 0;
  }
  int b = -1, a = -1;
  for (int h = 23; h >= 0; --h)
    if (perHour[h] >= 0) {
      if (b < 0) b = h;
      else {
        a = h;
        break;
      }
    }
  *latest = perHour[b];
  if (rising) *rising = a >= 0 && a == b - 1 && perHour[b] > 1.15 * perHour[a];
}

}  // namespace

double QuantileOf(std::vector<double>* values, double q) {
  if (!values || values->empty()) return -1;
  const size_t n = values->size();
  const double pos = static_cast<double>(n - 1) * q;
  const size_t i = static_cast<size_t>(pos);
  const double f = pos - static_cast<double>(i);
  // The i-th and the next value in order, without sorting the whole list:
  // after the partition the next one is the least of those above i.
  const auto at = values->begin() + static_cast<std::ptrdiff_t>(i);
  std::nth_element(values->begin(), at, values->end());
  const double low = *at;
  const double high = i + 1 < n ? *std::min_element(at + 1, values->end()) : low;
  return (1 - f) * low + f * high;
}

double MedianOf(std::vector<double>* values) { return QuantileOf(values, 0.5); }

std::string FormatHeatValue(bool oneDecimal, double value) {
  if (!std::isfinite(value)) return "\xE2\x80\x94";
  char buf[64];
  if (std::fabs(value) < 1e15) snprintf(buf, sizeof buf, oneDecimal ? "%.1f" : "%.0f", value);
  else snprintf(buf, sizeof buf, "%.4g", value);
  return buf;
}

nv_heat_cell_t BuildHeatCell(bool lossMode, double value, const std::string& name, int hoursAgo,
                             int32_t unobserved) {
  nv_heat_cell_t cell;
  char buf[128];
  if (!(value >= 0)) {
    cell.no_data = true;
    snprintf(buf, sizeof buf, ", %d h ago: no data", hoursAgo);
    cell.title = name + buf;
    if (unobserved > 1800) {
      cell.not_observed = true;
      cell.title += " \xE2\x80\x94 Norvane was not observing for " + FormatDurationHm(unobserved) + " of this hour";
    } else {
      cell.title += " (not measured)";
    }
    return cell;
  }
  const double scaled = lossMode ? value / 0.45 : value * 0.03125;
  cell.over = lossMode ? value > 2 : value > 150;
  cell.level = static_cast<int32_t>(std::clamp(std::trunc(scaled), 0.0, 4.0));
  snprintf(buf, sizeof buf, lossMode ? ", %d h ago: %s%% loss" : ", %d h ago: %s ms median", hoursAgo,
           FormatHeatValue(lossMode, value).c_str());
  cell.title = name + buf;
  return cell;
}

namespace {

// A device's numbers of the last day, in the order the sequential pass
// meets them.
struct DeviceDay {
  std::string site;
  DeviceRecord rec;
  bool hasHour[24] = {};  // rec.hours[h] is the hour's median
};

// A busy interface link: the device, the interface and its newest
// utilisation.
struct LinkReading {
  int64_t did = 0;
  std::string iface;
  double util = 0;
};

// What one part of the stores gives, in store order: every latency of each
// hour (for the fleet's percentile, whose value does not depend on their
// order), the losses that count toward the fleet's mean, the devices' days
// and the newest link readings. The losses are added up in store order
// later (the sum keeps the sequential pass's rounding): a part keeps their
// count and, in order, those that are not 0 (adding 0 changes no sum).
struct SeriesPart {
  size_t from = 0, to = 0;  // the stores [from, to) of the list
  HourLists latency = HourLists(24);
  size_t lossCount[24] = {};
  std::vector<double> losses[24];
  std::vector<DeviceDay> days;
  int64_t newest = 0;
  bool util = false;
  std::vector<LinkReading> links;
};

// Reads the stores [part->from, part->to): the day's ping readings, then
// the last 10 minutes of the interface utilisations.
void ReadSeriesPart(CTsdbStoreSet* stores, const std::vector<uint32_t>& ids, const nv_home_series_input_t& in,
                    bool lossMode, SeriesPart* part) {
  const int64_t now = in.now;
  const int64_t from = now - 86400;
  const std::vector<std::string> pingMetrics = {"icmp_rtt", "icmp_loss"};
  // A device's numbers of one hour (its room stays from device to device).
  std::vector<double> devHour;
  TsdbQueryResult result;
  for (size_t k = part->from; k < part->to; ++k) {
    const uint32_t id = ids[k];
    CTsdbDeviceStore* store = nullptr;
    try {
      store = stores->GetOrOpen(id);
      if (!store) continue;
      store->Query(&result, from, now, pingMetrics);
    } catch (...) {
      continue;
    }
    if (result.timestamps.empty() || result.values.size() < 2) continue;
    const int64_t did = id;
    const bool usableLoss = !in.loss_without_reading.count(did);
    const std::vector<int64_t>& times = result.timestamps;
    const std::vector<double>& latencies = result.values[0];
    const std::vector<double>& losses = result.values[1];
    const size_t rows = times.size();
    // The newest ping reading: a row of the store's other series holds none.
    for (size_t r = rows; r-- > 0;) {
      const bool ping = (r < latencies.size() && std::isfinite(latencies[r])) ||
                        (r < losses.size() && std::isfinite(losses[r]));
      if (!ping) continue;
      part->newest = std::max(part->newest, times[r]);
      break;
    }
    DeviceDay& day = part->days.emplace_back();
    day.site = SiteOf(in, did);
    DeviceRecord& rec = day.rec;
    rec.name = NameOf(in, did);
    for (int h = 0; h < 24; ++h) rec.hours[h] = -1;
    // The times ascend, so each hour's readings are one run of rows.
    for (size_t begin = 0; begin < rows;) {
      const int hour = static_cast<int>(std::clamp<int64_t>((times[begin] - from) / 3600, 0, 23));
      size_t end = begin + 1;
      while (end < rows && std::clamp<int64_t>((times[end] - from) / 3600, 0, 23) == hour) ++end;
      std::vector<double>& all = part->latency[static_cast<size_t>(hour)];
      // Room for as many readings a store as the first one has.
      if (all.capacity() == 0) all.reserve((end - begin) * (part->to - part->from));
      devHour.clear();
      for (size_t r = begin; r < end && r < latencies.size(); ++r) {
        const double lat = latencies[r];
        if (!std::isfinite(lat)) continue;
        all.push_back(lat);
        if (!lossMode) devHour.push_back(lat);
      }
      for (size_t r = begin; r < end && r < losses.size(); ++r) {
        const double loss = losses[r];
        if (!std::isfinite(loss)) continue;
        if (lossMode) devHour.push_back(loss);
        if (usableLoss) {
          ++part->lossCount[hour];
          if (loss != 0) part->losses[hour].push_back(loss);
        }
      }
      if (!devHour.empty()) {
        rec.hours[hour] = MedianOf(&devHour);
        day.hasHour[hour] = true;
      }
      begin = end;
    }
    for (int h = 21; h < 24; ++h)
      if (rec.hours[h] >= 0) rec.recent = std::max(rec.recent, rec.hours[h]);
  }

  for (size_t k = part->from; k < part->to; ++k) {
    const uint32_t id = ids[k];
    std::vector<std::string> names;
    try {
      CTsdbDeviceStore* store = stores->GetOrOpen(id);
      if (!store) continue;
      for (const std::string& n : store->MetricNames())
        if (n.rfind("if_in_util:", 0) == 0 || n.rfind("if_out_util:", 0) == 0) names.push_back(n);
      if (names.empty()) continue;
      part->util = true;
      store->Query(&result, now - 600, now, names);
    } catch (...) {
      continue;
    }
    for (size_t c = 0; c < result.values.size() && c < names.size(); ++c) {
      const std::vector<double>& col = result.values[c];
      for (size_t r = col.size(); r-- > 0;) {
        if (!std::isfinite(col[r])) continue;
        if (col[r] >= 0) part->links.push_back({static_cast<int64_t>(id), names[c].substr(names[c].find(':') + 1),
                                                col[r]});
        break;
      }
    }
  }
}

// Stores a part at least: fewer are read on the calling thread alone.
constexpr size_t kStoresPerSeriesPart = 48;
constexpr size_t kSeriesParts = 4;

}  // namespace

void HomeSeriesPass(CDBU* db, CTsdbStoreSet* stores, const nv_home_series_input_t& in, nv_home_snapshot_t* s) {
  if (!stores || !s) return;
  const int64_t now = in.now;
  const bool lossMode = s->heat_mode == "loss";
  std::vector<uint32_t> ids;
  stores->DeviceIds(&ids);
  if (static_cast<int>(ids.size()) > kHomeSeriesStoreLimit) {
    s->series_devices_total = static_cast<int32_t>(ids.size());
    ids.resize(kHomeSeriesStoreLimit);
  }

  // The stores in parts read side by side (the last part on this thread;
  // a part whose thread could not start is read here too), each in store
  // order, then taken together in store order: the figures are those of
  // one pass over the stores.
  const size_t partCount =
      std::max<size_t>(1, std::min(kSeriesParts, ids.size() / kStoresPerSeriesPart));
  std::vector<SeriesPart> parts(partCount);
  for (size_t p = 0; p < partCount; ++p) {
    parts[p].from = ids.size() * p / partCount;
    parts[p].to = ids.size() * (p + 1) / partCount;
  }
  std::vector<std::thread> threads;
  std::vector<uint8_t> started(partCount, 0);
  for (size_t p = 0; p + 1 < partCount; ++p) {
    try {
      threads.emplace_back(ReadSeriesPart, stores, std::cref(ids), std::cref(in), lossMode, &parts[p]);
      started[p] = 1;
    } catch (const std::system_error&) {
      break;
    }
  }
  ReadSeriesPart(stores, ids, in, lossMode, &parts[partCount - 1]);
  for (std::thread& t : threads) t.join();
  for (size_t p = 0; p + 1 < partCount; ++p)
    if (!started[p]) ReadSeriesPart(stores, ids, in, lossMode, &parts[p]);

  HourLists allLatency(24);
  double lossSum[24] = {};
  size_t lossCount[24] = {};
  std::map<std::string, SiteWork> sites;
  int64_t newest = 0;
  for (SeriesPart& part : parts) {
    for (size_t h = 0; h < 24; ++h) {
      std::vector<double>& all = allLatency[h];
      if (all.empty()) {
        all.swap(part.latency[h]);
      } else {
        all.insert(all.end(), part.latency[h].begin(), part.latency[h].end());
        std::vector<double>().swap(part.latency[h]);
      }
      lossCount[h] += part.lossCount[h];
      for (double loss : part.losses[h]) lossSum[h] += loss;
    }
    for (DeviceDay& day : part.days) {
      SiteWork& site = sites[day.site];
      for (int h = 0; h < 24; ++h)
        if (day.hasHour[h]) site.hours[static_cast<size_t>(h)].push_back(day.rec.hours[h]);
      site.devices.push_back(std::move(day.rec));
    }
    newest = std::max(newest, part.newest);
  }

  double p95[24], mean[24];
  for (int h = 0; h < 24; ++h) {
    p95[h] = allLatency[h].empty() ? -1 : QuantileOf(&allLatency[h], 0.95);
    mean[h] = lossCount[h] == 0 ? -1 : lossSum[h] / static_cast<double>(lossCount[h]);
  }
  Series(p95, &s->latency_series, &s->latency_p95, &s->latency_rising);
  Series(mean, &s->loss_series, &s->loss_latest, nullptr);

  // Devices with a ping sensor count toward their site even without samples.
  std::map<std::string, int32_t> counted;
  if (in.status_rows)
    for (const DeviceStatusRow& row : *in.status_rows)
      if (in.ping_devices.count(row.did) && IsCountedStatusWord(row.status)) {
        const std::string site = SiteOf(in, row.did);
        ++counted[site];
        sites[site];
      }

  for (auto& [name, work] : sites) {
    nv_heat_site_t site;
    site.name = name;
    auto c = counted.find(name);
    site.device_count = std::max(static_cast<int32_t>(work.devices.size()), c == counted.end() ? 0 : c->second);
    double hours[24];
    for (int h = 0; h < 24; ++h) hours[h] = work.hours[h].empty() ? -1 : MedianOf(&work.hours[h]);
    site.cells = Cells(lossMode, hours, name, *s);
    std::stable_sort(work.devices.begin(), work.devices.end(),
                     [](const DeviceRecord& a, const DeviceRecord& b) { return a.recent > b.recent; });
    for (size_t i = 0; i < work.devices.size() && i < 8; ++i) {
      nv_heat_device_t dev;
      dev.name = work.devices[i].name;
      dev.cells = Cells(lossMode, work.devices[i].hours, dev.name, *s);
      site.devices.push_back(std::move(dev));
    }
    s->heat_sites.push_back(std::move(site));
  }
  std::sort(s->heat_sites.begin(), s->heat_sites.end(),
            [](const nv_heat_site_t& a, const nv_heat_site_t& b) { return a.name < b.name; });

  // Links.
  std::vector<nv_interface_speed_t> speedRows;
  if (db) {
    const std::string sql = "SELECT did, ifname, speed_bps FROM nrvn_s_device_interface WHERE speed_bps > 0";
    if (db->Select(sql.c_str(), static_cast<int32_t>(sql.size()), InterfaceSpeedRowRead, &speedRows) < 0)
      speedRows.clear();
  }
  std::map<std::pair<int64_t, std::string>, long long> speeds;
  for (const auto& r : speedRows) speeds[{r.did, r.ifname}] = strtoll(r.speed_bps.c_str(), nullptr, 10);
  struct Candidate {
    std::string label, speed;
    double util = 0;
  };
  std::vector<Candidate> candidates;
  for (const SeriesPart& part : parts) {
    if (part.util) s->has_util_series = true;
    for (const LinkReading& link : part.links) {
      Candidate cand;
      cand.label = NameOf(in, link.did) + " \xC2\xB7 " + link.iface;
      auto sp = speeds.find({link.did, link.iface});
      if (sp != speeds.end()) {
        char buf[64];
        if (sp->second < 1000000000LL) snprintf(buf, sizeof buf, "%lld M", sp->second / 1000000LL);
        else snprintf(buf, sizeof buf, "%lld G", sp->second / 1000000000LL);
        cand.speed = buf;
      }
      cand.util = link.util;
      candidates.push_back(std::move(cand));
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.util > b.util; });
  for (size_t i = 0; i < candidates.size() && i < 5; ++i) {
    nv_home_link_t link;
    link.label = candidates[i].label;
    link.speed = candidates[i].speed;
    link.percent = std::isfinite(candidates[i].util) ? static_cast<int32_t>(std::lround(candidates[i].util)) : 0;
    s->links.push_back(std::move(link));
  }
  if (newest > 0) s->newest_sample = FormatElapsed(now - newest) + " ago";
}
