// The steps every credential kind shares: the statements on the two credential
// tables in each database dialect, the read of a device's first link, the save
// (update, insert or clear) as one transaction, the bulk read for many devices,
// and the removal of all of a device's credentials. The kind modules (API,
// SNMP, user-and-password) put their payload texts on top. Not the payload
// texts of any kind, and no cache: every read asks the database.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

class CDBU;
class CDBUTransaction;

// Which columns a save of the kind updates in place.
enum class CredentialUpdateForm {
  kConfigAndSecret,  // API and user-and-password kinds
  kSecretOnly,       // snmp_v2c: the plain settings stay as they are
  kSecretAndConfig,  // snmp_v3
};

// One credential kind as the tables know it. The words are fixed texts of the
// kind modules, never outside input: they are part of the statement texts.
struct credential_kind_t {
  const char* word;       // credential_type
  const char* labelWord;  // first words of the row label and of the log lines
  CredentialUpdateForm updateForm;
};

// A stored credential as read: the plain settings text and the opened secret.
// The secret is wiped when the record goes.
struct stored_credential_t {
  std::string config;
  std::string secret;

  stored_credential_t() = default;
  stored_credential_t(const stored_credential_t&) = default;
  stored_credential_t& operator=(const stored_credential_t&) = default;
  ~stored_credential_t();
};

// Statement texts, per the dialect of db.
std::string CredentialFirstLinkSql(const CDBU* db, const char* kind, int64_t did);
std::string CredentialFirstSecretSql(const CDBU* db, const char* kind, int64_t did);
std::string CredentialIdLookupSql(const CDBU* db, const char* kind, int64_t did);
std::string CredentialBulkSql(const CDBU* db, const char* kind, const std::string& idList);
std::string CredentialUpdateSql(const CDBU* db, CredentialUpdateForm form);
std::string CredentialInsertSql(const CDBU* db);
// The set's ids ascending, joined by ","; negative ids only when kept.
std::string CredentialIdList(const std::set<int64_t>& dids, bool keepNegative);
// "<label word> (device <did>)", or "<label word> (global default)" for 0.
std::string CredentialRowLabel(const char* labelWord, int64_t did);

// The credential of the device's first link (lowest priority). 0 with *found
// set or cleared; -1 when the statement fails (out stays empty). One statement,
// not retried.
int CredentialReadFirstLink(CDBU* db, const credential_kind_t& kind, int64_t did, stored_credential_t* out,
                            bool* found);
// Only the opened secret of the first link, read with the database's retry.
int CredentialReadFirstSecret(CDBU* db, const credential_kind_t& kind, int64_t did, std::string* secret);

// Stores config and secret (sealed) as the device's credential of the kind:
// updates the first link's row, or inserts a row and its link. With clear set,
// removes the first link and its row instead. The lookup and the writes are one
// transaction. 0 when stored, cleared or nothing to clear; -1 otherwise, with
// nothing changed.
int CredentialSave(CDBU* db, const credential_kind_t& kind, int64_t did, bool clear, const std::string& config,
                   const std::string& secret);

// The first link of every device of the set that has one, one statement with
// the database's retry. 0, or -1 with the map empty.
int CredentialReadMany(CDBU* db, const credential_kind_t& kind, const std::set<int64_t>& dids, bool keepNegative,
                       std::map<int64_t, stored_credential_t>* out);

// The first link of every device that has one and of the global default
// (device 0), read as CredentialReadMany reads them.
int CredentialReadEvery(CDBU* db, const credential_kind_t& kind, std::map<int64_t, stored_credential_t>* out);

// Removes every link of the device and the credential rows they name, as
// statements of the caller's open transaction on db. 0, or -1 (the transaction
// is then rolled back and its failure text names the step).
int CredentialsRemoveForDevice(CDBU* db, CDBUTransaction* tx, int64_t did);

// True when the text holds a carriage return or a line feed: such a value
// would cut or forge a line of a stored settings text.
bool HoldsLineBreak(const std::string& text);
// Logs that a save was refused for a line break in a field.
void LogLineBreakRefusal(const credential_kind_t& kind, int64_t did);
