// Built-in row guids and their lookups.
#include "inventory/devices/builtin_devices.h"

#include <cstdio>

#include "service/hash/sha256.h"
#include "storage/dbu/dbu.h"

namespace {

int LastInt64Row(void* user, void* row, const unsigned long*, int columns) {
  if (columns > 0) *static_cast<int64_t*>(user) = CDBU::ColumnInt64(row, 0);
  return 0;
}

int LastTextRow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns > 0) *static_cast<std::string*>(user) = CDBU::ColumnText(row, lengths, 0);
  return 0;
}

void ResetInt64(void* user) { *static_cast<int64_t*>(user) = 0; }

}  // namespace

bool IsBuiltinDeviceGuid(std::string_view guid) { return guid.size() > 7 && guid.substr(0, 8) == "norvane-"; }

std::string BuiltinDeviceFilterSql(const char* alias) {
  std::string column = alias && *alias ? std::string(alias) + ".guid" : std::string("guid");
  return "COALESCE(" + column + ",'') NOT LIKE 'norvane-%'";
}

bool IsBuiltinDevice(CDBU* db, int64_t did) {
  if (!db || did <= 0) return false;
  const std::string guid =
      TrimTrailingBlanks(QueryTextOrEmpty(db, "SELECT COALESCE(guid,'') FROM nrvn_s_device WHERE did=" +
                                                  std::to_string(static_cast<long long>(did))));
  return IsBuiltinDeviceGuid(guid);
}

int SelfDeviceId(CDBU* db, int64_t* did) {
  if (did) *did = 0;
  if (!db) return -1;
  static const std::string kSql = std::string("SELECT did FROM nrvn_s_device WHERE guid='") + kSelfDeviceGuid + "'";
  int64_t found = 0;
  if (CDBU::SelectWithRetry(db, kSql.data(), static_cast<int32_t>(kSql.size()), LastInt64Row, &found, ResetInt64) < 0)
    return -1;
  if (found <= 0) return 0;
  if (did) *did = found;
  return 1;
}

std::string ProbeHealthDeviceGuid(std::string_view probeGuid) {
  if (probeGuid.empty()) return std::string();
  uint8_t digest[32];
  Sha256(probeGuid.data(), static_cast<uint32_t>(probeGuid.size()), digest);
  std::string out = "norvane-probe-";
  char hex[3];
  for (int i = 0; i < 11; ++i) {
    snprintf(hex, sizeof hex, "%02x", digest[i]);
    out += hex;
  }
  return out;
}

int ProbeHealthDeviceId(CDBU* db, int64_t* did, int64_t pbid) {
  if (did) *did = 0;
  if (!db) return -1;
  if (pbid <= 0) return 0;
  std::string guid;
  const int read = CDBU::SelectFirstText(
      db, "SELECT COALESCE(guid,'') FROM nrvn_s_probe WHERE pbid=" + std::to_string(static_cast<long long>(pbid)),
      &guid);
  if (read < 0) return -1;
  guid = TrimTrailingBlanks(guid);
  if (read == 0 || guid.empty()) return 0;
  int64_t found = 0;
  const int rc =
      CDBU::SelectFirstInt64(db, "SELECT did FROM nrvn_s_device WHERE guid='" + ProbeHealthDeviceGuid(guid) + "'", &found);
  if (rc < 0) return -1;
  if (rc == 0 || found <= 0) return 0;
  if (did) *did = found;
  return 1;
}

int64_t QueryInt64OrZero(CDBU* db, const std::string& sql) {
  int64_t value = 0;
  if (!db || db->Select(sql.data(), static_cast<int32_t>(sql.size()), LastInt64Row, &value) < 0) return 0;
  return value;
}

std::string QueryTextOrEmpty(CDBU* db, const std::string& sql) {
  std::string value;
  if (!db || db->Select(sql.data(), static_cast<int32_t>(sql.size()), LastTextRow, &value) < 0) return std::string();
  return value;
}

std::string TrimTrailingBlanks(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) --n;
  return std::string(text.substr(0, n));
}

std::string TrimTrailingSpaces(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  return std::string(text.substr(0, n));
}
