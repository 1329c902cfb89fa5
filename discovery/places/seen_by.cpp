// Sightings summaries and the texts built on them.
#include "discovery/places/seen_by.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "discovery/places/discovered_endpoints.h"
#include "storage/dbu/dbu.h"

namespace {

int CollectSighting(void* user, void* row, const unsigned long*, int columns) {
  if (columns < 3) return 0;
  auto* map = static_cast<std::map<int64_t, SeenBySummary>*>(user);
  SeenByAdd(&(*map)[CDBU::ColumnInt64(row, 0)], CDBU::ColumnInt64(row, 1), CDBU::ColumnInt64(row, 2));
  return 0;
}

void ClearSightings(void* user) { static_cast<std::map<int64_t, SeenBySummary>*>(user)->clear(); }

}  // namespace

void SeenByAdd(SeenBySummary* summary, int64_t pbid, int64_t at) {
  if (!summary) return;
  if (IsServerPbid(pbid)) {
    if (!summary->server_seen || at > summary->server_at) summary->server_at = at;
    summary->server_seen = true;
    return;
  }
  auto it = summary->probes.begin();
  while (it != summary->probes.end() && it->pbid < pbid) ++it;
  if (it != summary->probes.end() && it->pbid == pbid) {
    if (at > it->at) it->at = at;
    return;
  }
  summary->probes.insert(it, Sighting{pbid, at});
}

bool SeenByHasServer(const SeenBySummary& summary) { return summary.server_seen; }
bool SeenByHasProbes(const SeenBySummary& summary) { return !summary.probes.empty(); }

int64_t SeenBySingleProbe(const SeenBySummary& summary) {
  return !summary.server_seen && summary.probes.size() == 1 ? summary.probes[0].pbid : 0;
}

int SeenByFromEndpoints(SeenBySummary* summary, const std::vector<DiscoveredEndpointRow>& rows) {
  if (!summary) return static_cast<int>(rows.size());
  *summary = SeenBySummary();
  for (const DiscoveredEndpointRow& r : rows) SeenByAdd(summary, r.pbid, r.discovered_at);
  return static_cast<int>(rows.size());
}

void SeenByFlatten(const SeenBySummary& summary, std::vector<Sighting>* out) {
  if (!out) return;
  out->clear();
  if (summary.server_seen) out->push_back(Sighting{1, summary.server_at});
  out->insert(out->end(), summary.probes.begin(), summary.probes.end());
}

int ReadEndpointsByDevice(CDBU* db, std::map<int64_t, SeenBySummary>* out) {
  if (out) out->clear();
  if (!db || !out) return -1;
  static const char kSql[] =
      "SELECT resolved_device_id, COALESCE(pbid,0), COALESCE(discovered_at,0) FROM nrvn_s_discovered_endpoint "
      "WHERE resolved_device_id>0";
  if (CDBU::SelectWithRetry(db, kSql, static_cast<int32_t>(sizeof kSql - 1), CollectSighting, out,
                            ClearSightings) < 0) {
    out->clear();
    return -1;
  }
  return out->empty() ? 0 : 1;
}

std::string AgeText(int64_t then, int64_t now) {
  if (then <= 0) return "\xE2\x80\x94";
  if (then >= now) return "0 s ago";
  const int64_t d = now - then;
  char buf[64];
  if (d < 90) {
    snprintf(buf, sizeof buf, "%lld s ago", static_cast<long long>(d));
  } else if (d < 5400) {
    snprintf(buf, sizeof buf, "%lld m ago", static_cast<long long>((d + 30) / 60));
  } else {
    const int64_t h = d / 3600;
    const int64_t m = (d - 3600 * h) / 60;
    if (h < 48)
      snprintf(buf, sizeof buf, "%lld h %02lld m ago", static_cast<long long>(h), static_cast<long long>(m));
    else
      snprintf(buf, sizeof buf, "%lld d %lld h ago", static_cast<long long>(h / 24), static_cast<long long>(h % 24));
  }
  return buf;
}

int64_t AgeTextChangesAt(int64_t then, int64_t now) {
  if (then <= 0) return INT64_MAX;
  if (then >= now) return then + 1;
  const int64_t d = now - then;
  int64_t next = 0;  // the age at which the text moves on
  if (d < 90) {
    next = d + 1;
  } else if (d < 5400) {
    next = std::min<int64_t>(((d + 30) / 60 + 1) * 60 - 30, 5400);
  } else if (d / 3600 < 48) {
    next = (d / 60 + 1) * 60;
  } else {
    next = (d / 3600 + 1) * 3600;
  }
  return then + next;
}

int64_t SeenByDetailTextChangesAt(const SeenBySummary& summary, int64_t now) {
  std::vector<Sighting> all;
  SeenByFlatten(summary, &all);
  int64_t at = INT64_MAX;
  for (const Sighting& s : all) at = std::min(at, AgeTextChangesAt(s.at, now));
  return at;
}

std::string SeenByDetailText(const SeenBySummary& summary, const ProbeList& probes, int64_t now) {
  std::vector<Sighting> all;
  SeenByFlatten(summary, &all);
  std::string out;
  for (const Sighting& s : all) {
    if (!out.empty()) out += " \xC2\xB7 ";
    out += ProbePlaceLabel(probes, s.pbid) + " (" + AgeText(s.at, now) + ")";
  }
  return out;
}

std::string SeenByShortText(const SeenBySummary& summary, const ProbeList& probes) {
  if (summary.probes.empty()) return "";
  std::vector<Sighting> all;
  SeenByFlatten(summary, &all);
  std::string out = "seen by ";
  for (size_t i = 0; i < all.size() && i < 3; ++i) {
    if (i) out += " + ";
    out += ProbePlaceLabel(probes, all[i].pbid);
  }
  if (all.size() > 3) out += " +" + std::to_string(all.size() - 3) + " more";
  return out;
}
