// One-time enrolment secrets: the table rows and the in-memory list.
#include "probes/central/registry/enroll_tokens.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>

#include "inventory/devices/db_retry.h"
#include "platform/host/random_bytes.h"
#include "service/hash/sha256.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"

namespace {

constexpr int64_t kTokenLifeS = 86400;
constexpr size_t kListedMax = 50;
const char kTokenDetail[] = "minted a probe enrollment token (24h)";
const char kDownloadDetail[] = "downloaded a probe installer, minting an enrollment secret";
const char kMarkUsedSql[] = "UPDATE nrvn_s_enroll_token SET used_at=? WHERE secret_hash=? AND COALESCE(used_at,0)=0";

std::string Hex(const uint8_t* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
  return out;
}

bool SameHash(const std::string& a, const char* b, size_t length) {
  return a.size() == length && CRYPTO_memcmp(a.data(), b, length) == 0;
}

int CollectLive(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 2) return 0;
  auto* rows = static_cast<std::vector<EnrollTokenEntry>*>(user);
  EnrollTokenEntry e;
  e.hash = CDBU::ColumnText(row, lengths, 0);
  e.expiresAt = CDBU::ColumnInt64(row, 1);
  rows->push_back(e);
  return 0;
}

int CollectPending(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 5) return 0;
  PendingEnrollToken t;
  t.etid = CDBU::ColumnInt64(row, 0);
  t.mintedAt = CDBU::ColumnInt64(row, 1);
  t.expiresAt = CDBU::ColumnInt64(row, 2);
  t.byUid = CDBU::ColumnInt64(row, 3);
  t.by = CDBU::ColumnText(row, lengths, 4);
  static_cast<std::vector<PendingEnrollToken>*>(user)->push_back(t);
  return 0;
}

int CollectTexts(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns > 0) static_cast<std::vector<std::string>*>(user)->push_back(CDBU::ColumnText(row, lengths, 0));
  return 0;
}

int FirstInt64(void* user, void* row, const unsigned long*, int columns) {
  if (columns > 0) *static_cast<int64_t*>(user) = CDBU::ColumnInt64(row, 0);
  return 0;
}

void JsonText(std::string* out, const std::string& text) {
  out->push_back('"');
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
    } else if (c < 32) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\u%04x", c);
      out->append(esc);
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
  out->push_back('"');
}

}  // namespace

std::string EnrollSecretHash(const void* secret, size_t length) {
  uint8_t digest[32];
  Sha256(secret, static_cast<uint32_t>(length), digest);
  return Hex(digest, sizeof digest);
}

int CEnrollTokenStore::LoadEnrollTokens(int64_t now) {
  if (!db_) return 1;
  char sql[160];
  snprintf(sql, sizeof sql,
           "SELECT secret_hash, expires_at FROM nrvn_s_enroll_token WHERE COALESCE(used_at,0)=0 AND expires_at > %lld",
           static_cast<long long>(now));
  std::vector<EnrollTokenEntry> rows;
  if (db_->Select(sql, -1, CollectLive, &rows) < 0) return 1;
  for (const EnrollTokenEntry& e : rows)
    if (!e.hash.empty()) AddEnrollToken(e.hash.data(), e.hash.size(), e.expiresAt);
  return 0;
}

int CEnrollTokenStore::MintEnrollToken(int64_t createdBy, int64_t now, std::string* secret) {
  if (!db_ || !secret) return 1;
  secret->clear();
  uint8_t bytes[32];
  if (RandomBytes(bytes, sizeof bytes) != 0) return 2;
  std::string text = Hex(bytes, sizeof bytes);
  OPENSSL_cleanse(bytes, sizeof bytes);
  const std::string hash = EnrollSecretHash(text.data(), text.size());
  CDBUBindList binds;
  binds.AddText(hash.c_str(), static_cast<int32_t>(hash.size()));
  binds.AddInt64(now);
  binds.AddInt64(now + kTokenLifeS);
  binds.AddInt64(createdBy);
  binds.AddInt64(0);
  const char sql[] =
      "INSERT INTO nrvn_s_enroll_token (secret_hash, created_at, expires_at, created_by, used_at) VALUES (?, ?, ?, ?, ?)";
  if (db_->InsertPrepared(sql, -1, &binds, nullptr) < 1) {
    OPENSSL_cleanse(text.data(), text.size());
    return 1;
  }
  AddEnrollToken(hash.data(), hash.size(), now + kTokenLifeS);
  secret->swap(text);
  return 0;
}

void CEnrollTokenStore::AddEnrollToken(const char* hash, size_t length, int64_t expiresAt) {
  EnrollTokenEntry e;
  e.hash.assign(hash ? hash : "", hash ? length : 0);
  e.expiresAt = expiresAt;
  std::lock_guard<std::mutex> hold(lock_);
  list_.push_back(std::move(e));
}

int CEnrollTokenStore::ClaimEnrollToken(const char* hash, size_t length, int64_t now) {
  if (!hash || length == 0) return 1;
  std::lock_guard<std::mutex> hold(lock_);
  for (EnrollTokenEntry& e : list_) {
    if (e.used) continue;
    if (e.expiresAt != 0 && e.expiresAt < now) continue;
    if (!SameHash(e.hash, hash, length)) continue;
    e.used = true;
    return 0;
  }
  return 1;
}

int CEnrollTokenStore::VoidEnrollToken(const char* secret, size_t length, int64_t now, int* voided,
                                       std::string* error) {
  if (voided) *voided = 0;
  if (error) error->clear();
  if (!db_ || !secret || length == 0) return 1;
  const std::string hash = EnrollSecretHash(secret, length);
  if (ClaimEnrollToken(hash.data(), hash.size(), now) != 0) return 1;
  CDBUBindList binds;
  binds.AddInt64(now);
  binds.AddText(hash.c_str(), static_cast<int32_t>(hash.size()));
  if (db_->UpdatePrepared(kMarkUsedSql, -1, &binds) < 0) {
    if (error) *error = db_->LastErrorText()[0] ? db_->LastErrorText() : "no error text";
    return 0;
  }
  if (voided) *voided = 1;
  return 0;
}

int CEnrollTokenStore::RearmEnrollToken(const char* secret, size_t length, int64_t consumedAt) {
  if (!db_ || !secret || length == 0) return -1;
  const std::string hash = EnrollSecretHash(secret, length);
  CDBUBindList binds;
  binds.AddText(hash.c_str(), static_cast<int32_t>(hash.size()));
  binds.AddInt64(consumedAt);
  if (UpdatePreparedRetry(db_, "UPDATE nrvn_s_enroll_token SET used_at=0 WHERE secret_hash=? AND used_at=?", -1,
                          &binds) < 0)
    return -1;
  // The hash is bound, though it is hex digits only.
  CDBUBindList countBinds;
  countBinds.AddText(hash.c_str(), static_cast<int32_t>(hash.size()));
  int64_t live = 0;
  if (db_->SelectBound("SELECT COUNT(*) FROM nrvn_s_enroll_token WHERE secret_hash=? AND COALESCE(used_at,0)=0", -1,
                       &countBinds, FirstInt64, &live) < 0 ||
      live <= 0)
    return 1;
  std::lock_guard<std::mutex> hold(lock_);
  for (EnrollTokenEntry& e : list_) {
    if (!e.used || !SameHash(e.hash, hash.data(), hash.size())) continue;
    e.used = false;
    return 0;
  }
  return 1;
}

int CEnrollTokenStore::ListPendingEnrollTokens(int64_t now, std::vector<PendingEnrollToken>* rows, int64_t* more) {
  if (rows) rows->clear();
  if (more) *more = 0;
  if (!db_ || !rows) return 1;
  char sql[400];
  snprintf(sql, sizeof sql,
           "SELECT t.etid, t.created_at, t.expires_at, t.created_by, u.username FROM nrvn_s_enroll_token t LEFT JOIN "
           "nrvn_s_user u ON u.uid = t.created_by WHERE COALESCE(t.used_at,0)=0 AND t.expires_at > %lld ORDER BY "
           "t.created_at DESC, t.etid DESC",
           static_cast<long long>(now));
  std::vector<PendingEnrollToken> all;
  if (db_->Select(sql, -1, CollectPending, &all) < 0) return 1;
  for (PendingEnrollToken& t : all) {
    if (rows->size() >= kListedMax) {
      if (more) ++*more;
      continue;
    }
    char detailSql[200];
    snprintf(detailSql, sizeof detailSql,
             "SELECT detail FROM nrvn_s_audit_log WHERE uid = %lld AND ts = %lld AND entity_id = 'probe'",
             static_cast<long long>(t.byUid), static_cast<long long>(t.mintedAt));
    std::vector<std::string> details;
    if (db_->Select(detailSql, -1, CollectTexts, &details) >= 0) {
      for (const std::string& d : details) {
        std::string origin;
        int kind = 0;
        if (ParseEnrollAuditDetail(d, &origin, &kind) == 1) {
          t.kind = kind;
          t.from = origin;
          break;
        }
      }
    }
    rows->push_back(std::move(t));
  }
  return 0;
}

std::vector<EnrollTokenEntry> CEnrollTokenStore::Entries() const {
  std::lock_guard<std::mutex> hold(lock_);
  return list_;
}

std::string PendingEnrollTokensJson(const std::vector<PendingEnrollToken>& rows, int64_t more) {
  std::string out = "\"pending\":[";
  for (size_t i = 0; i < rows.size(); ++i) {
    const PendingEnrollToken& t = rows[i];
    if (i) out += ",";
    out += "{\"etid\":" + std::to_string(t.etid) + ",\"minted_at\":" + std::to_string(t.mintedAt) +
           ",\"expires_at\":" + std::to_string(t.expiresAt) + ",\"by_uid\":" + std::to_string(t.byUid) + ",\"by\":";
    JsonText(&out, t.by);
    out += ",\"from\":";
    JsonText(&out, t.from);
    out += ",\"kind\":";
    JsonText(&out, t.kind == 2 ? "token" : "download");
    out += "}";
  }
  out += "],\"pending_more\":" + std::to_string(more < 0 ? 0 : more);
  return out;
}

std::string EnrollAuditDetail(int kind, const std::string& origin) {
  std::string out = kind == 2 ? kTokenDetail : kDownloadDetail;
  if (!origin.empty()) out += " (from " + origin + ")";
  return out;
}

int ParseEnrollAuditDetail(const std::string& detail, std::string* origin, int* kind) {
  if (origin) origin->clear();
  int found = 0;
  if (detail.rfind(kDownloadDetail, 0) == 0) found = 1;
  else if (detail.rfind(kTokenDetail, 0) == 0) found = 2;
  else return 0;
  if (kind) *kind = found;
  static const std::string mark = " (from ";
  const size_t at = detail.rfind(mark);
  if (at == std::string::npos) return 1;
  const size_t start = at + mark.size();
  if (detail.size() - start <= 1 || detail.back() != ')') return 1;
  if (origin) *origin = detail.substr(start, detail.size() - 1 - start);
  return 1;
}
