// Probe list, labels and the stored capabilities of one probe.
#include "discovery/places/probe_places.h"

#include "storage/dbu/dbu.h"

namespace {

int CollectProbe(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 4) return 0;
  ProbeInfo info;
  info.name = CDBU::ColumnText(row, lengths, 1);
  info.is_local = static_cast<int32_t>(CDBU::ColumnInt64(row, 2));
  info.disabled = CDBU::ColumnInt64(row, 3) != 0 ? 1 : 0;
  (*static_cast<ProbeList*>(user))[CDBU::ColumnInt64(row, 0)] = std::move(info);
  return 0;
}

void ClearProbes(void* user) { static_cast<ProbeList*>(user)->clear(); }

struct FirstText {
  bool seen = false;
  std::string text;
};

int CollectFirstText(void* user, void* row, const unsigned long* lengths, int columns) {
  FirstText* f = static_cast<FirstText*>(user);
  if (columns < 1 || f->seen) return 0;
  f->seen = true;
  f->text = CDBU::ColumnText(row, lengths, 0);
  return 0;
}

void ClearFirstText(void* user) { *static_cast<FirstText*>(user) = FirstText(); }

}  // namespace

bool IsServerPbid(int64_t pbid) { return pbid == 0 || pbid == 1; }

int ReadProbeMethods(CDBU* db, std::set<std::string>* out, int64_t pbid) {
  if (out) out->clear();
  if (!db || !out || pbid <= 0) return 0;
  const std::string sql = "SELECT COALESCE(capabilities,'{}') FROM nrvn_s_probe WHERE pbid=" + std::to_string(pbid);
  FirstText first;
  if (CDBU::SelectWithRetry(db, sql.c_str(), static_cast<int32_t>(sql.size()), CollectFirstText, &first,
                            ClearFirstText) < 0)
    return -1;
  if (!first.seen) return 0;
  return ParseCapabilityMethods(first.text, out);
}

int ReadProbeList(CDBU* db, ProbeList* out) {
  if (out) out->clear();
  if (!db || !out) return -1;
  static const char kSql[] =
      "SELECT pbid, COALESCE(pbname,''), COALESCE(is_local,0), CASE WHEN COALESCE(status,'')='disabled' THEN 1 "
      "ELSE 0 END FROM nrvn_s_probe ORDER BY pbid";
  if (CDBU::SelectWithRetry(db, kSql, static_cast<int32_t>(sizeof kSql - 1), CollectProbe, out, ClearProbes) < 0) {
    out->clear();
    return -1;
  }
  return out->empty() ? 0 : 1;
}

std::string ProbePlaceLabel(const ProbeList& probes, int64_t pbid) {
  if (IsServerPbid(pbid)) return "this server";
  const auto it = probes.find(pbid);
  if (it == probes.end()) return "probe " + std::to_string(pbid) + " (deleted)";
  return it->second.name.empty() ? "probe " + std::to_string(pbid) : it->second.name;
}
