// Reads and writes of nrvn_s_user for signing in; every name and hash
// reaches the database as a bound value.
#include "web/access/accounts/account.h"

#include <vector>

#include "service/log/log.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "web/access/access_db.h"
#include "service/log/log_text.h"
#include "web/access/accounts/password_hash.h"
#include "web/access/accounts/tiers.h"

namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0 when none starts there.
size_t SequenceLength(const std::string& s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  const size_t left = s.size() - i;
  const auto cont = [&](size_t k) { return (b(k) & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;   // over-long
    if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;
    if (c == 0xF4 && b(i + 1) >= 0x90) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

size_t Utf16Units(const std::string& text) {
  size_t units = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t n = SequenceLength(text, i);
    units += n == 4 ? 2 : 1;
    i += n ? n : 1;
  }
  return units;
}

std::string Utf16Prefix(const std::string& text, size_t units) {
  size_t used = 0, i = 0;
  while (i < text.size()) {
    const size_t n = SequenceLength(text, i);
    const size_t u = n == 4 ? 2 : 1;
    if (used + u > units) break;
    used += u;
    i += n ? n : 1;
  }
  return text.substr(0, i);
}

std::string UserNameTooLongText() {
  return std::string("The ") + "user name" + " is too long (" + std::to_string(kUserNameUnitsMax) +
         " characters at most).";
}

namespace {

// Spends the hash work of a real check, so that a refusal without a usable
// hash (no such name, disabled, directory account) takes as long as a wrong
// password: the answer time must not tell which names exist.
void SpendHashWork(const std::string& password) {
  static const std::string kStandIn = "p2s256$" + std::to_string(kPasswordHashIterations) + "$" +
                                      std::string(32, '0') + "$" + std::string(64, '0');
  (void)VerifyPasswordHash(password, kStandIn);
}

}  // namespace

int VerifyLocalSignIn(const std::string& userName, CDBU* db, const std::string& password, int64_t now,
                      int64_t* uid) {
  if (uid) *uid = 0;
  if (!db) return -1;
  CDBUBindList values;
  values.AddText(userName.data(), static_cast<int32_t>(userName.size()));
  std::vector<AccessRow> rows;
  if (SelectRows(db,
                 "SELECT uid, is_active, COALESCE(password_hash,''), COALESCE(is_ldap,0) FROM nrvn_s_user "
                 "WHERE username = ?",
                 &values, &rows) < 0) {
    return -1;
  }
  if (rows.empty()) {
    SpendHashWork(password);
    return 0;
  }
  const AccessRow& r = rows[0];
  const int64_t id = RowInt64(r, 0);
  if (id <= 0 || RowInt64(r, 1) == 0 || r[2].empty() || RowInt64(r, 3) != 0) {
    SpendHashWork(password);
    return 0;
  }
  if (VerifyPasswordHash(password, r[2]) != 1) return 0;
  CDBUBindList stamp;
  stamp.AddInt64(now);
  stamp.AddInt64(id);
  UpdateRowsRetry(db, "UPDATE nrvn_s_user SET last_login_at=? WHERE uid=?", &stamp);
  if (uid) *uid = id;
  return 1;
}

int FindAccountByName(CDBU* db, const std::string& userName, int64_t* uid, int* isDirectory, int* active) {
  if (uid) *uid = 0;
  if (isDirectory) *isDirectory = 0;
  if (active) *active = 0;
  if (!db) return -1;
  CDBUBindList values;
  values.AddText(userName.data(), static_cast<int32_t>(userName.size()));
  std::vector<AccessRow> rows;
  if (SelectRows(db, "SELECT uid, COALESCE(is_ldap,0), is_active FROM nrvn_s_user WHERE username = ?", &values,
                 &rows) < 0) {
    return -1;
  }
  if (rows.empty() || RowInt64(rows[0], 0) <= 0) return 0;
  if (uid) *uid = RowInt64(rows[0], 0);
  if (isDirectory) *isDirectory = RowInt64(rows[0], 1) != 0 ? 1 : 0;
  if (active) *active = RowInt64(rows[0], 2) != 0 ? 1 : 0;
  return 1;
}

namespace {

int InsertAccount(CDBU* db, const std::string& userName, const std::string& hash, const std::string& tier,
                  int isDirectory, int64_t now, int64_t* uid) {
  static const char kSql[] =
      "INSERT INTO nrvn_s_user (username, display_name, email, password_hash, is_active, created_at, "
      "last_login_at, tier, is_ldap) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
  CDBUBindList values;
  values.AddText(userName.data(), static_cast<int32_t>(userName.size()));
  values.AddText("", 0);
  values.AddText("", 0);
  values.AddText(hash.data(), static_cast<int32_t>(hash.size()));
  values.AddInt64(1);
  values.AddInt64(now);
  values.AddInt64(isDirectory ? now : 0);
  values.AddText(tier.data(), static_cast<int32_t>(tier.size()));
  values.AddInt64(isDirectory);
  int64_t id = 0;
  const int rc = db->InsertPrepared(kSql, static_cast<int32_t>(sizeof kSql - 1), &values, &id);
  if (rc < 1 || id == 0) return -1;
  *uid = id;
  return 0;
}

}  // namespace

int ProvisionDirectoryAccount(CDBU* db, const std::string& userName, int64_t now, int64_t* uid) {
  if (uid) *uid = 0;
  if (!db || userName.empty()) return -1;
  if (Utf16Units(userName) > kUserNameUnitsMax) {
    LogPrintf("[auth] directory account '%s...' NOT provisioned: %s", LogSafeText(Utf16Prefix(userName, 64)).c_str(),
              UserNameTooLongText().c_str());
    return -1;
  }
  int64_t id = 0;
  if (InsertAccount(db, userName, "", "", 1, now, &id) != 0) return -1;
  if (uid) *uid = id;
  return 1;
}

int ReadAccountTier(CDBU* db, std::string* tier, int64_t uid, int* isDirectory) {
  if (!db) return 1;
  CDBUBindList values;
  values.AddInt64(uid);
  std::vector<AccessRow> rows;
  if (SelectRows(db, "SELECT COALESCE(tier,''), COALESCE(is_ldap,0) FROM nrvn_s_user WHERE uid=?", &values,
                 &rows) < 0 ||
      rows.empty()) {
    return 1;
  }
  if (tier) *tier = rows[0][0];
  if (isDirectory) *isDirectory = RowInt64(rows[0], 1) != 0 ? 1 : 0;
  return 0;
}

int EffectiveAccountTier(CDBU* db, std::string* tier, int64_t uid) {
  std::string stored;
  int isDirectory = 0;
  if (ReadAccountTier(db, &stored, uid, &isDirectory) != 0) {
    if (tier) tier->clear();
    return 1;
  }
  if (tier) *tier = ResolveSessionTier(stored, isDirectory != 0, {}, "", "", "");
  return 0;
}

int CreateLocalAccount(CDBU* db, const std::string& userName, const std::string& password, const std::string& tier,
                       int64_t now, int64_t* uid, std::string* reason) {
  if (uid) *uid = 0;
  const auto fail = [&](const std::string& why) {
    if (reason) *reason = why;
    return -1;
  };
  if (!db) return fail("no database connection");
  if (userName.empty()) return fail("the user name is empty");
  if (Utf16Units(userName) > kUserNameUnitsMax) return fail(UserNameTooLongText());
  if (password.empty()) return fail("the password is empty");
  if (!tier.empty() && TierRank(tier) == 0) return fail("the tier is not junior, mid or senior");
  std::string hash;
  std::string why;
  if (MakePasswordHash(password, kPasswordHashIterations, &hash, &why) != 0) return fail(why);
  int64_t id = 0;
  if (InsertAccount(db, userName, hash, tier.empty() ? "" : TierName(TierRank(tier)), 0, now, &id) != 0) {
    const char* detail = db->LastErrorText();
    return fail(std::string("the account could not be stored") + (detail && *detail ? ": " : "") +
                (detail ? detail : ""));
  }
  if (uid) *uid = id;
  return 0;
}
