// The saved SNMP notification communities and the norvand.cnf list.
#include "storage/trap_community_setting.h"

#include <mutex>

#include "service/config/sealed_value.h"
#include "service/log/log.h"
#include "storage/discovery_settings.h"

namespace {

constexpr size_t kMaxCommunities = 32;
constexpr size_t kMaxCommunityBytes = 64;
// Sealed (base64 of 32 bytes more than the list), the longest list still fits
// the state row's 2048 characters.
constexpr size_t kMaxListBytes = 1500;

std::mutex g_lock;
std::string g_configured;

// Says once a run how the saved row was read when it was not opened as
// sealed (the listener reads it again and again); never its value.
void NoteStoredFormOnce(StoredForm form) {
  static std::mutex lock;
  static bool plainNoted = false, unopenedNoted = false;
  std::lock_guard<std::mutex> guard(lock);
  if (form == StoredForm::kPlain && !plainNoted) {
    plainNoted = true;
    LogPrintf("[settings] the saved SNMP notification communities are stored unsealed; they are sealed at their "
              "next save\n");
  } else if (form == StoredForm::kUnopened && !unopenedNoted) {
    unopenedNoted = true;
    LogPrintf("[settings] the saved SNMP notification communities do not open with the credential key; they are "
              "read as none until they are saved again\n");
  }
}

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

std::string LoadSavedTrapCommunities(CDBU* db, bool* unread) {
  if (unread) *unread = false;
  if (!db) return std::string();
  std::string stored;
  if (AppStateReadText(db, kTrapCommunitiesKey, &stored) < 0 && unread) *unread = true;
  StoredForm form = StoredForm::kEmpty;
  std::string plain = UnsealPayload(stored, &form);
  WipeString(&stored);
  NoteStoredFormOnce(form);
  return plain;
}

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
  if (joined.size() > kMaxListBytes) {
    WipeString(&joined);
    why = "The communities are at most " + std::to_string(kMaxListBytes) + " characters together.";
    return -1;
  }
  const char* const refused = "The communities could not be saved: the database refused the change.";
  if (!db) {
    WipeString(&joined);
    why = refused;
    return -2;
  }
  std::string sealed;
  if (!SealPayload(joined, &sealed)) {
    WipeString(&joined);
    why = "Nothing was saved: the communities could not be sealed with the service's credential key, and they are "
          "never stored in clear.";
    return -3;
  }
  const bool stored = AppStateSetText(kTrapCommunitiesKey, db, sealed) == 0;
  WipeString(&sealed);
  if (!stored) {
    WipeString(&joined);
    why = refused;
    return -2;
  }
  if (saved) *saved = std::move(joined);
  WipeString(&joined);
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
