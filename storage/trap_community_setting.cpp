// The saved SNMP notification communities and the norvand.cnf list.
#include "storage/trap_community_setting.h"

#include <mutex>

#include "storage/discovery_settings.h"

namespace {

constexpr size_t kMaxCommunities = 32;
constexpr size_t kMaxCommunityBytes = 64;

std::mutex g_lock;
std::string g_configured;

}  // namespace

std::vector<std::string> SplitTrapCommunities(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string item = list.substr(start, comma - start);
    const size_t b = item.find_first_not_of(" \t");
    if (b != std::string::npos) out.push_back(item.substr(b, item.find_last_not_of(" \t") - b + 1));
    start = comma + 1;
  }
  return out;
}

std::string LoadSavedTrapCommunities(CDBU* db) { return db ? AppStateGetText(db, kTrapCommunitiesKey) : std::string(); }

int SaveTrapCommunities(CDBU* db, const std::string& list, std::string* saved, std::string* reason) {
  std::string ignored;
  std::string& why = reason ? *reason : ignored;
  for (unsigned char c : list) {
    if (c < 0x20 || c == 0x7f) {
      why = "A community may not hold a control character or a line break.";
      return -1;
    }
  }
  const std::vector<std::string> items = SplitTrapCommunities(list);
  if (items.size() > kMaxCommunities) {
    why = "At most " + std::to_string(kMaxCommunities) + " communities can be saved.";
    return -1;
  }
  std::string joined;
  for (const std::string& item : items) {
    if (item.size() > kMaxCommunityBytes) {
      why = "A community is at most " + std::to_string(kMaxCommunityBytes) + " characters long.";
      return -1;
    }
    if (!joined.empty()) joined += ", ";
    joined += item;
  }
  if (!db || AppStateSetText(kTrapCommunitiesKey, db, joined) != 0) {
    why = "The communities could not be saved: the database refused the change.";
    return -2;
  }
  if (saved) *saved = joined;
  return 0;
}

void SetConfiguredTrapCommunities(const std::string& list) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_configured = list;
}

std::string ConfiguredTrapCommunities() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_configured;
}
