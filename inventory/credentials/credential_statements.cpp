// Statement texts of the credential store, per database dialect. On MS SQL
// Server secret_payload is VARBINARY(MAX): bound text is converted to it
// explicitly on the way in (the server refuses the implicit conversion) and
// back to text on the way out (db-library would hand binary back as hex).
#include <cstdio>

#include "inventory/credentials/credential_store.h"
#include "storage/dbu/dbu.h"

namespace {

bool IsMssql(const CDBU* db) { return db && db->Dialect() == CDBU::kMssql; }

// The secret column as text.
std::string SecretColumn(const CDBU* db) {
  return IsMssql(db) ? "CONVERT(VARCHAR(MAX), c.secret_payload)" : "c.secret_payload";
}

// The marker the sealed secret is bound to. Sealed texts are ASCII, so the
// conversion through VARCHAR keeps them byte for byte.
std::string SecretMarker(const CDBU* db) {
  return IsMssql(db) ? "CONVERT(VARBINARY(MAX), CONVERT(VARCHAR(MAX), ?))" : "?";
}

const char kJoin[] =
    " FROM nrvn_s_device_credential dc JOIN nrvn_s_credential c ON c.cid = dc.cid "
    "WHERE c.credential_type = '";

std::string FirstRowOf(const CDBU* db, const std::string& columns, const char* kind, int64_t did) {
  return "SELECT " + CDBU::TopClause(db, 1) + columns + kJoin + kind + "' AND dc.did = " + std::to_string(did) +
         " ORDER BY dc.priority" + CDBU::LimitClause(db, 1);
}

}  // namespace

std::string CredentialFirstLinkSql(const CDBU* db, const char* kind, int64_t did) {
  return FirstRowOf(db, "c.non_secret_config, " + SecretColumn(db), kind, did);
}

std::string CredentialFirstSecretSql(const CDBU* db, const char* kind, int64_t did) {
  return FirstRowOf(db, SecretColumn(db), kind, did);
}

std::string CredentialIdLookupSql(const CDBU* db, const char* kind, int64_t did) {
  return FirstRowOf(db, "c.cid", kind, did);
}

std::string CredentialBulkSql(const CDBU* db, const char* kind, const std::string& idList) {
  return "SELECT dc.did, c.non_secret_config, " + SecretColumn(db) + kJoin + kind + "' AND dc.did IN (" + idList +
         ") ORDER BY dc.did, dc.priority";
}

std::string CredentialUpdateSql(const CDBU* db, CredentialUpdateForm form) {
  const std::string secret = "secret_payload = " + SecretMarker(db);
  switch (form) {
    case CredentialUpdateForm::kSecretOnly:
      return "UPDATE nrvn_s_credential SET " + secret + ", updated_at = ? WHERE cid = ?";
    case CredentialUpdateForm::kSecretAndConfig:
      return "UPDATE nrvn_s_credential SET " + secret + ", non_secret_config = ?, updated_at = ? WHERE cid = ?";
    case CredentialUpdateForm::kConfigAndSecret:
      break;
  }
  return "UPDATE nrvn_s_credential SET non_secret_config = ?, " + secret + ", updated_at = ? WHERE cid = ?";
}

std::string CredentialInsertSql(const CDBU* db) {
  return "INSERT INTO nrvn_s_credential (cname, credential_type, secret_payload, non_secret_config, created_at, "
         "updated_at) VALUES (?, ?, " +
         SecretMarker(db) + ", ?, ?, ?)";
}

std::string CredentialIdList(const std::set<int64_t>& dids, bool keepNegative) {
  std::string list;
  for (int64_t did : dids) {
    if (did < 0 && !keepNegative) continue;
    if (!list.empty()) list += ',';
    list += std::to_string(did);
  }
  return list;
}

std::string CredentialRowLabel(const char* labelWord, int64_t did) {
  char label[64];
  if (did == 0)
    snprintf(label, sizeof label, "%s (global default)", labelWord);
  else
    snprintf(label, sizeof label, "%s (device %lld)", labelWord, static_cast<long long>(did));
  return label;
}
