// Tier names and order, the permission table and the session tier rule.
#include "web/access/accounts/tiers.h"

#include <cstdint>

namespace {

struct nv_permission_t {
  int32_t index;
  int32_t minTier;
  const char* description;  // what the permission covers; read by people only
};

constexpr nv_permission_t kPermissions[] = {
    {0, 1, "read"},
    {1, 1, "acknowledge/comment/assign-to-self"},
    {2, 2, "clear/reopen/assign-to-others"},
    {3, 2, "archive-now"},
    {4, 2, "maintenance windows"},
    {5, 2, "run discovery"},
    {6, 2, "monitoring configuration"},
    {7, 2, "add/move/update devices"},
    {8, 2, "alert rules and notification rules"},
    {9, 2, "report schedules"},
    {10, 3, "remove devices/probes, delete archived"},
    {11, 3, "notification channels"},
    {12, 3, "credentials, TLS, API tokens"},
    {13, 3, "service settings"},
    {14, 3, "audit trail"},
};
constexpr int kPermissionCount = static_cast<int>(sizeof kPermissions / sizeof kPermissions[0]);

bool IsTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string TrimLowerAscii(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && IsTrimmed(text[b])) ++b;
  while (e > b && IsTrimmed(text[e - 1])) --e;
  std::string out = text.substr(b, e - b);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

int TierRank(const std::string& tier) {
  const std::string t = TrimLowerAscii(tier);
  if (t == "junior") return 1;
  if (t == "mid") return 2;
  if (t == "senior") return 3;
  return 0;
}

const char* TierName(int rank) {
  switch (rank) {
    case 1: return "junior";
    case 2: return "mid";
    case 3: return "senior";
    default: return "";
  }
}

int PermissionMinTier(int index) {
  if (index < 0 || index >= kPermissionCount) return 3;
  if (kPermissions[index].index != index) return 3;
  return kPermissions[index].minTier;
}

bool IsPermitted(const std::string& tier, int index) {
  const int rank = TierRank(tier);
  return rank > 0 && rank >= PermissionMinTier(index);
}

std::vector<std::string> SplitCommaList(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    size_t b = start, e = comma;
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    if (e > b) out.push_back(text.substr(b, e - b));
    start = comma + 1;
  }
  return out;
}

std::string GroupCommonName(const std::string& group) {
  const std::string t = TrimLowerAscii(group);
  if (t.compare(0, 3, "cn=") != 0) return t;
  std::string out;
  for (size_t i = 3; i < t.size(); ++i) {
    if (t[i] == '\\') {
      if (i + 1 < t.size()) out.push_back(t[++i]);
      continue;
    }
    if (t[i] == ',') break;
    out.push_back(t[i]);
  }
  return out;
}

int GroupMatchesList(const std::string& group, const std::string& list) {
  if (group.empty() || list.empty()) return 0;
  const std::string whole = TrimLowerAscii(group);
  const std::string cn = GroupCommonName(group);
  for (const std::string& item : SplitCommaList(list)) {
    const std::string it = TrimLowerAscii(item);
    if (it.empty()) continue;
    if (it == whole || it == cn || GroupCommonName(it) == cn) return 1;
  }
  return 0;
}

int AnyGroupMatchesList(const std::vector<std::string>& groups, const std::string& list) {
  if (list.empty()) return 0;
  for (const std::string& g : groups) {
    if (GroupMatchesList(g, list)) return 1;
  }
  return 0;
}

std::string ResolveSessionTier(const std::string& storedTier, bool directory, const std::vector<std::string>& groups,
                               const std::string& juniorList, const std::string& midList,
                               const std::string& seniorList) {
  (void)juniorList;  // a user whose groups match no list is junior anyway
  const int rank = TierRank(storedTier);
  if (rank > 0) return TierName(rank);
  if (!directory) return "senior";
  if (AnyGroupMatchesList(groups, seniorList)) return "senior";
  if (AnyGroupMatchesList(groups, midList)) return "mid";
  return "junior";
}
