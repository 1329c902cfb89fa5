// API token rows and the bearer header check.
#include "web/access/accounts/api_token.h"

#include <cstring>
#include <strings.h>

#include "platform/host/random_bytes.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "web/access/access_db.h"
#include "web/access/accounts/account.h"
#include "service/text/hex_text.h"

int CreateApiToken(CDBU* db, const std::string& name, int64_t uid, bool canWrite, int64_t expiresAt,
                   int64_t createdAt, std::string* token, int64_t* atid) {
  if (!db || uid <= 0 || name.empty()) return -1;
  if (Utf16Units(name) > 128) return -1;
  uint8_t random[20];
  if (RandomBytes(random, sizeof random) != 0) return -3;
  const std::string text = "nvtk_" + HexLower(random, sizeof random);
  memset(random, 0, sizeof random);
  const std::string hash = Sha256Hex(text);
  const std::string prefix = text.substr(0, 13);
  static const char kSql[] =
      "INSERT INTO nrvn_s_api_token (uid, tname, token_prefix, token_hash, can_write, created_at, expires_at, "
      "last_used_at, enabled) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
  CDBUBindList values;
  values.AddInt64(uid);
  values.AddText(name.data(), static_cast<int32_t>(name.size()));
  values.AddText(prefix.data(), static_cast<int32_t>(prefix.size()));
  values.AddText(hash.data(), static_cast<int32_t>(hash.size()));
  values.AddInt64(canWrite ? 1 : 0);
  values.AddInt64(createdAt);
  values.AddInt64(expiresAt);
  values.AddInt64(0);
  values.AddInt64(1);
  int64_t id = 0;
  if (db->InsertPrepared(kSql, static_cast<int32_t>(sizeof kSql - 1), &values, &id) < 1 || id == 0) return -2;
  if (atid) *atid = id;
  if (token) *token = text;
  return 0;
}

int CheckApiToken(CDBU* db, const char* authorization, int64_t now, int64_t* uid, std::string* tier,
                  int* canWrite) {
  if (!db || !authorization) return 0;
  const char* p = authorization;
  while (*p == ' ' || *p == '\t') ++p;
  if (strncasecmp(p, "Bearer", 6) != 0) return 0;
  p += 6;
  while (*p == ' ' || *p == '\t') ++p;
  if (strncmp(p, "nvtk_", 5) != 0) return 0;
  std::string token = p;
  while (!token.empty() && strchr("\r\n \t", token.back())) token.pop_back();
  CDBUBindList values;
  const std::string hash = Sha256Hex(token);
  values.AddText(hash.data(), static_cast<int32_t>(hash.size()));
  std::vector<AccessRow> rows;
  if (SelectRows(db,
                 "SELECT t.atid, t.uid, t.can_write, COALESCE(t.expires_at,0), COALESCE(t.last_used_at,0), "
                 "t.enabled FROM nrvn_s_api_token t JOIN nrvn_s_user u ON u.uid = t.uid "
                 "WHERE t.token_hash = ? AND u.is_active = 1",
                 &values, &rows) < 0) {
    return -1;
  }
  if (rows.empty()) return 0;
  const AccessRow& r = rows[0];
  const int64_t expiresAt = RowInt64(r, 3);
  if (RowInt64(r, 5) == 0 || (expiresAt > 0 && expiresAt <= now)) return 0;
  const int64_t atid = RowInt64(r, 0);
  const int64_t owner = RowInt64(r, 1);
  const int64_t lastUsed = RowInt64(r, 4);
  if (now >= lastUsed + 60) {
    CDBUBindList stamp;
    stamp.AddInt64(now);
    stamp.AddInt64(atid);
    UpdateRowsRetry(db, "UPDATE nrvn_s_api_token SET last_used_at = ? WHERE atid = ?", &stamp);
  }
  if (tier && EffectiveAccountTier(db, tier, owner) != 0) {
    tier->clear();
    return 0;
  }
  if (uid) *uid = owner;
  if (canWrite) *canWrite = static_cast<int>(RowInt64(r, 2));
  return 1;
}

int ListApiTokens(CDBU* db, std::vector<ApiTokenRow>* rows, int64_t uid) {
  if (!db || !rows) return -1;
  rows->clear();
  CDBUBindList values;
  values.AddInt64(uid);
  std::vector<AccessRow> read;
  if (SelectRows(db,
                 "SELECT atid, uid, tname, token_prefix, can_write, created_at, COALESCE(expires_at,0), "
                 "COALESCE(last_used_at,0), enabled FROM nrvn_s_api_token WHERE uid = ? ORDER BY created_at DESC",
                 &values, &read) < 0) {
    return -2;
  }
  for (const AccessRow& r : read) {
    ApiTokenRow t;
    t.atid = RowInt64(r, 0);
    t.uid = RowInt64(r, 1);
    t.tname = r[2];
    t.tokenPrefix = r[3];
    t.canWrite = static_cast<int32_t>(RowInt64(r, 4));
    t.createdAt = RowInt64(r, 5);
    t.expiresAt = RowInt64(r, 6);
    t.lastUsedAt = RowInt64(r, 7);
    t.enabled = static_cast<int32_t>(RowInt64(r, 8));
    rows->push_back(std::move(t));
  }
  return 0;
}

int RevokeApiToken(CDBU* db, int64_t uid, int64_t atid) {
  if (!db || uid <= 0 || atid <= 0) return -1;
  static const char kSql[] = "DELETE FROM nrvn_s_api_token WHERE atid = ? AND uid = ?";
  const auto run = [&] {
    CDBUBindList values;
    values.AddInt64(atid);
    values.AddInt64(uid);
    return db->DeletePrepared(kSql, static_cast<int32_t>(sizeof kSql - 1), &values);
  };
  const int rc = run();
  if (rc >= 1) return 0;
  if (rc == 0) return -1;
  if (ReopenedOutsideTransaction(db) && run() >= 0) return 0;
  return -2;
}
