// The common reads and writes of the credential store: first link, save as one
// transaction, bulk read, removal of a device's credentials, and the opening of
// stored secrets (a secret still stored in plain text is reported once per
// credential and sealed by its next save). Statement texts are in
// credential_statements.cpp.
#include "inventory/credentials/credential_store.h"

#include <ctime>
#include <mutex>
#include <utility>
#include <vector>

#include "inventory/plan_change.h"
#include "service/config/sealed_value.h"
#include "service/log/log.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_transaction.h"

stored_credential_t::~stored_credential_t() { WipeString(&secret); }

namespace {

const char kLinkInsertSql[] = "INSERT INTO nrvn_s_device_credential (did, cid, mid, priority) VALUES (?, ?, ?, ?)";
const char kLinkDeleteSql[] = "DELETE FROM nrvn_s_device_credential WHERE did = ? AND cid = ?";
const char kCredentialDeleteSql[] = "DELETE FROM nrvn_s_credential WHERE cid = ?";
// A device's rows, then its links; a row another device links to stays.
const char kDeviceCredentialsDeleteSql[] =
    "DELETE FROM nrvn_s_credential WHERE cid IN (SELECT cid FROM nrvn_s_device_credential WHERE did = ?) "
    "AND cid NOT IN (SELECT cid FROM nrvn_s_device_credential WHERE did <> ?)";
const char kDeviceLinksDeleteSql[] = "DELETE FROM nrvn_s_device_credential WHERE did = ?";

// Reports a secret read back in plain text, once per kind and device.
void NotePlainSecretOnce(const credential_kind_t& kind, int64_t did) {
  static std::mutex lock;
  static std::set<std::pair<std::string, int64_t>> noted;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (!noted.emplace(kind.word, did).second) return;
  }
  LogPrintf("[cred] the %s credential of device %lld is stored unsealed; it is sealed at its next save\n",
            kind.labelWord, static_cast<long long>(did));
}

std::string OpenSecret(const credential_kind_t& kind, int64_t did, const std::string& stored) {
  StoredForm form = StoredForm::kEmpty;
  std::string plain = UnsealPayload(stored, &form);
  if (form == StoredForm::kPlain) NotePlainSecretOnce(kind, did);
  return plain;
}

struct first_link_rows_t {
  bool found = false;
  std::string config;
  std::string payload;
  ~first_link_rows_t() { WipeString(&payload); }
};

int TakeFirstLinkRow(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* rows = static_cast<first_link_rows_t*>(user);
  if (rows->found || columns < 2) return 0;
  rows->found = true;
  rows->config = CDBU::ColumnText(row, lengths, 0);
  rows->payload = CDBU::ColumnText(row, lengths, 1);
  return 0;
}

struct secret_rows_t {
  std::vector<std::string> payloads;
  ~secret_rows_t() { Reset(this); }
  static void Reset(void* user) {
    for (std::string& p : static_cast<secret_rows_t*>(user)->payloads) WipeString(&p);
    static_cast<secret_rows_t*>(user)->payloads.clear();
  }
};

int TakeSecretRow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns >= 1) static_cast<secret_rows_t*>(user)->payloads.push_back(CDBU::ColumnText(row, lengths, 0));
  return 0;
}

struct bulk_row_t {
  int64_t did = 0;
  std::string config;
  std::string payload;
};

struct bulk_rows_t {
  std::vector<bulk_row_t> rows;
  ~bulk_rows_t() { Reset(this); }
  static void Reset(void* user) {
    for (bulk_row_t& r : static_cast<bulk_rows_t*>(user)->rows) WipeString(&r.payload);
    static_cast<bulk_rows_t*>(user)->rows.clear();
  }
};

int TakeBulkRow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 3) return 0;
  bulk_row_t r;
  r.did = CDBU::ColumnInt64(row, 0);
  r.config = CDBU::ColumnText(row, lengths, 1);
  r.payload = CDBU::ColumnText(row, lengths, 2);
  static_cast<bulk_rows_t*>(user)->rows.push_back(std::move(r));
  return 0;
}

// A bound delete as a statement of the open transaction.
int DeleteInTransaction(CDBU* db, CDBUTransaction* tx, const char* sql, CDBUBindList* values, const char* step) {
  if (tx->State() != 1) return -1;
  return tx->NoteResult(db->DeletePrepared(sql, -1, values), step);
}

// Every text of the store, the sealed secret included, is bound as text.
void BindText(CDBUBindList* values, const std::string& text) {
  values->AddText(text.data(), static_cast<int32_t>(text.size()));
}

int WriteUpdate(CDBU* db, CDBUTransaction* tx, const credential_kind_t& kind, int64_t cid, const std::string& config,
                const std::string& sealed, int64_t now) {
  CDBUBindList values;
  switch (kind.updateForm) {
    case CredentialUpdateForm::kSecretOnly:
      BindText(&values, sealed);
      break;
    case CredentialUpdateForm::kSecretAndConfig:
      BindText(&values, sealed);
      BindText(&values, config);
      break;
    case CredentialUpdateForm::kConfigAndSecret:
      BindText(&values, config);
      BindText(&values, sealed);
      break;
  }
  values.AddInt64(now);
  values.AddInt64(cid);
  return tx->UpdatePrepared(CredentialUpdateSql(db, kind.updateForm), &values, "credential update");
}

int WriteInsert(CDBU* db, CDBUTransaction* tx, const credential_kind_t& kind, int64_t did, const std::string& config,
                const std::string& sealed, int64_t now) {
  CDBUBindList row;
  BindText(&row, CredentialRowLabel(kind.labelWord, did));
  BindText(&row, kind.word);
  BindText(&row, sealed);
  BindText(&row, config);
  row.AddInt64(now);
  row.AddInt64(now);
  int64_t cid = 0;
  const int rows = tx->InsertPrepared(CredentialInsertSql(db), &row, &cid, "credential insert");
  if (rows < 0) return -1;
  if (rows < 1 || cid == 0) return tx->Fail("credential insert stored no row");
  CDBUBindList link;
  link.AddInt64(did);
  link.AddInt64(cid);
  link.AddInt64(0);
  link.AddInt64(0);
  int64_t dcid = 0;
  const int linked = tx->InsertPrepared(kLinkInsertSql, &link, &dcid, "link insert");
  if (linked < 0) return -1;
  if (linked < 1 || dcid == 0) return tx->Fail("link insert stored no row");
  return 0;
}

int WriteClear(CDBU* db, CDBUTransaction* tx, int64_t did, int64_t cid) {
  CDBUBindList link;
  link.AddInt64(did);
  link.AddInt64(cid);
  if (DeleteInTransaction(db, tx, kLinkDeleteSql, &link, "link removal") < 0) return -1;
  CDBUBindList row;
  row.AddInt64(cid);
  return DeleteInTransaction(db, tx, kCredentialDeleteSql, &row, "credential removal") < 0 ? -1 : 0;
}

}  // namespace

int CredentialReadFirstLink(CDBU* db, const credential_kind_t& kind, int64_t did, stored_credential_t* out,
                            bool* found) {
  out->config.clear();
  WipeString(&out->secret);
  *found = false;
  const std::string sql = CredentialFirstLinkSql(db, kind.word, did);
  first_link_rows_t rows;
  if (db->Select(sql.data(), static_cast<int32_t>(sql.size()), TakeFirstLinkRow, &rows) < 0) return -1;
  if (!rows.found) return 0;
  *found = true;
  out->config = std::move(rows.config);
  out->secret = OpenSecret(kind, did, rows.payload);
  return 0;
}

int CredentialReadFirstSecret(CDBU* db, const credential_kind_t& kind, int64_t did, std::string* secret) {
  WipeString(secret);
  const std::string sql = CredentialFirstSecretSql(db, kind.word, did);
  secret_rows_t rows;
  if (CDBU::SelectWithRetry(db, sql.data(), static_cast<int32_t>(sql.size()), TakeSecretRow, &rows,
                            secret_rows_t::Reset) < 0) {
    return -1;
  }
  if (!rows.payloads.empty()) *secret = OpenSecret(kind, did, rows.payloads[0]);
  return 0;
}

int CredentialSave(CDBU* db, const credential_kind_t& kind, int64_t did, bool clear, const std::string& config,
                   const std::string& secret) {
  if (!db || did < 0) return -1;
  const int64_t now = static_cast<int64_t>(time(nullptr));
  std::string sealed;
  if (!clear && !SealPayload(secret, &sealed)) return -1;

  CDBUTransaction tx(db);
  if (tx.Begin() < 0) return -1;
  int64_t cid = 0;
  if (tx.SelectFirstInt64(CredentialIdLookupSql(db, kind.word, did), &cid, "credential lookup") < 0) {
    LogPrintf(
        "[cred] %s credential save for device %lld refused: the stored credential could not be read -- "
        "nothing changed\n",
        kind.labelWord, static_cast<long long>(did));
    return -1;
  }
  int rc = 0;
  if (clear) {
    if (cid <= 0) return 0;  // nothing to clear; the guard ends the transaction
    rc = WriteClear(db, &tx, did, cid);
  } else if (cid > 0) {
    rc = WriteUpdate(db, &tx, kind, cid, config, sealed, now) < 0 ? -1 : 0;
  } else {
    rc = WriteInsert(db, &tx, kind, did, config, sealed, now);
  }
  if (rc < 0) return -1;
  if (tx.Commit() < 0) return -1;
  NotePlanChange(db, did);  // a device's own credential, or the global default (0)
  return 0;
}

namespace {

// The rows of the bulk statement over the id list (a list of numbers or a
// fixed sub-select), the first link of each device kept.
int ReadBulk(CDBU* db, const credential_kind_t& kind, const std::string& list,
             std::map<int64_t, stored_credential_t>* out) {
  const std::string sql = CredentialBulkSql(db, kind.word, list);
  bulk_rows_t rows;
  if (CDBU::SelectWithRetry(db, sql.data(), static_cast<int32_t>(sql.size()), TakeBulkRow, &rows, bulk_rows_t::Reset) <
      0) {
    return -1;
  }
  for (const bulk_row_t& r : rows.rows) {
    if (out->count(r.did)) continue;  // a later row of a device sorts after its first link
    stored_credential_t& entry = (*out)[r.did];
    entry.config = r.config;
    entry.secret = OpenSecret(kind, r.did, r.payload);
  }
  return 0;
}

}  // namespace

int CredentialReadMany(CDBU* db, const credential_kind_t& kind, const std::set<int64_t>& dids, bool keepNegative,
                       std::map<int64_t, stored_credential_t>* out) {
  out->clear();
  const std::string list = CredentialIdList(dids, keepNegative);
  if (list.empty()) return 0;
  return ReadBulk(db, kind, list, out);
}

int CredentialReadEvery(CDBU* db, const credential_kind_t& kind, std::map<int64_t, stored_credential_t>* out) {
  out->clear();
  if (!db) return -1;
  return ReadBulk(db, kind, "SELECT did FROM nrvn_s_device_credential", out);
}

int CredentialsRemoveForDevice(CDBU* db, CDBUTransaction* tx, int64_t did) {
  if (!db || !tx) return -1;
  CDBUBindList rows;
  rows.AddInt64(did);
  rows.AddInt64(did);
  if (DeleteInTransaction(db, tx, kDeviceCredentialsDeleteSql, &rows, "credential removal") < 0) return -1;
  CDBUBindList links;
  links.AddInt64(did);
  return DeleteInTransaction(db, tx, kDeviceLinksDeleteSql, &links, "credential link removal") < 0 ? -1 : 0;
}

bool HoldsLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

void LogLineBreakRefusal(const credential_kind_t& kind, int64_t did) {
  LogPrintf("[cred] %s credential save for device %lld refused: a field holds a line break -- nothing changed\n",
            kind.labelWord, static_cast<long long>(did));
}
