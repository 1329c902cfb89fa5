// FindPushSensorByToken: one bound statement over the enabled push sensors,
// the token compared in constant time over its whole length. The token is
// secret: it is never logged or handed back.
#include <cstdlib>

#include "collect/results/series_keys.h"
#include "collect/settings/flat_json.h"
#include "collect/settings/settings_text.h"
#include "collectors/net/service/push_payload.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

struct TokenRow {
  int64_t did = 0;
  std::string code;
  std::string settings;
  int64_t series = 0;
};
int KeepTokenRow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 4) return 0;
  TokenRow r;
  r.did = CDBU::ColumnInt64(row, 0);
  r.code = CDBU::ColumnText(row, lengths, 1);
  r.settings = CDBU::ColumnText(row, lengths, 2);
  r.series = CDBU::ColumnInt64(row, 3);
  static_cast<std::vector<TokenRow>*>(user)->push_back(std::move(r));
  return 0;
}

// An entry of a sensor's settings: its own override is a flat JSON object,
// the type's default a settings text.
std::string SensorSetting(const std::string& settings, const char* key) {
  size_t at = 0;
  while (at < settings.size() && IsSpace(settings[at])) ++at;
  if (at < settings.size() && settings[at] == '{') return JsonFieldGet(settings, key, "");
  return SettingGet(settings, key, "");
}

// Equal length and every byte equal, without stopping at the first
// difference.
bool SameToken(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

bool FindPushSensorByToken(const std::string& token, CDBU* db, int64_t* did, std::string* key, int* stale_s) {
  if (!db || token.size() < kPushTokenMinLength) return false;
  static const std::string kSql =
      "SELECT dp.did, pd.code, COALESCE(NULLIF(dp.collection_config_override,''), pd.collection_config), " +
      SensorSeriesDpidSql("dp") +
      " FROM nrvn_s_device_parameter dp JOIN nrvn_s_parameter_def pd ON pd.pid = dp.pid JOIN "
      "nrvn_s_collection_method cm ON cm.mid = pd.mid WHERE dp.enabled = 1 AND cm.code = ?";
  CDBUBindList values;
  values.AddText("push");
  std::vector<TokenRow> rows;
  if (db->SelectBound(kSql.data(), static_cast<int32_t>(kSql.size()), &values, KeepTokenRow, &rows) < 0) return false;
  int matches = 0;
  const TokenRow* last = nullptr;
  for (const TokenRow& row : rows) {
    const std::string own = SensorSetting(row.settings, "token");
    if (own.size() < kPushTokenMinLength || !SameToken(own, token)) continue;
    ++matches;
    last = &row;
  }
  if (matches != 1) return false;
  if (did) *did = last->did;
  if (key) *key = RemoteSensorKey(last->code, last->series);
  if (stale_s) *stale_s = atoi(SensorSetting(last->settings, "stale_s").c_str());
  return true;
}
