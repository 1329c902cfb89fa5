// Probe list, labels and the capability parser. The parser is a small scan
// of the one array it needs, not a JSON reader: a probe's text is outside
// input, so any name that is not a plain token rejects the whole list.
#include "discovery/places/probe_places.h"

#include <cstring>

#include "storage/dbu/dbu.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t SkipBlanks(const std::string& s, size_t at) {
  while (at < s.size() && IsBlank(s[at])) ++at;
  return at;
}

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

bool IsMethodToken(const char* text) {
  if (!text) return false;
  const size_t n = strlen(text);
  if (n < 1 || n > 32) return false;
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

int ParseCapabilityMethods(const std::string& text, std::set<std::string>* out) {
  if (out) out->clear();
  if (!out) return 0;
  const size_t key = text.find("\"methods\"");
  if (key == std::string::npos) return 0;
  size_t at = SkipBlanks(text, key + 9);
  if (at >= text.size() || text[at] != ':') return 0;
  at = SkipBlanks(text, at + 1);
  if (at >= text.size() || text[at] != '[') return 0;
  at = SkipBlanks(text, at + 1);
  if (at < text.size() && text[at] == ']') return 1;
  std::set<std::string> names;
  while (true) {
    if (at >= text.size() || text[at] != '"') return 0;
    const size_t close = text.find('"', at + 1);
    if (close == std::string::npos) return 0;
    const std::string name = text.substr(at + 1, close - at - 1);
    if (!IsMethodToken(name.c_str())) return 0;
    names.insert(name);
    at = SkipBlanks(text, close + 1);
    if (at >= text.size()) return 0;
    if (text[at] == ']') break;
    if (text[at] != ',') return 0;
    at = SkipBlanks(text, at + 1);
  }
  *out = std::move(names);
  return 1;
}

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
