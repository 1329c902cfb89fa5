// The API credential kinds on the common store steps, and the device address
// lookup of the credential tests.
#include "inventory/credentials/api_credential.h"

#include <cstring>

#include "collect/settings/flat_json.h"
#include "inventory/credentials/credential_store.h"
#include "service/config/sealed_value.h"
#include "storage/dbu/dbu.h"

namespace {

constexpr credential_kind_t kApiKinds[] = {
    {"aws", "aws", CredentialUpdateForm::kConfigAndSecret},
    {"azure", "azure", CredentialUpdateForm::kConfigAndSecret},
    {"gcp", "gcp", CredentialUpdateForm::kConfigAndSecret},
    {"ipmi", "ipmi", CredentialUpdateForm::kConfigAndSecret},
    {"http", "http", CredentialUpdateForm::kConfigAndSecret},
};

// The kind's table entry; null for a word that is not an API kind, so no
// other text ever reaches a statement.
const credential_kind_t* ApiKind(const char* word) {
  if (!word) return nullptr;
  for (const credential_kind_t& k : kApiKinds) {
    if (strcmp(k.word, word) == 0) return &k;
  }
  return nullptr;
}

void Clear(ApiCredential* c) {
  c->key.clear();
  WipeString(&c->secret);
  c->meta.clear();
  c->fromGlobal = false;
  c->found = false;
}

// The http kind keeps a password inside its meta object; it is stored sealed
// there, never in clear, and opened when read (a clear value stored by an
// earlier version still reads, and is sealed on the next save).
bool HoldsMetaPassword(const credential_kind_t& k) { return strcmp(k.word, "http") == 0; }

void OpenMetaPassword(std::string* meta) {
  const std::string stored = JsonFieldGet(*meta, "password", "");
  if (stored.empty() || !IsSealedText(stored)) return;
  StoredForm form = StoredForm::kEmpty;
  std::string plain = UnsealPayload(stored, &form);
  *meta = JsonSetFieldText(*meta, "password", plain);
  WipeString(&plain);
}

// false when a clear password could not be sealed (nothing may be stored).
bool SealMetaPassword(std::string* meta) {
  std::string plain = JsonFieldGet(*meta, "password", "");
  if (plain.empty() || IsSealedText(plain)) return true;
  std::string sealed;
  const bool ok = SealPayload(plain, &sealed);
  WipeString(&plain);
  if (!ok) return false;
  *meta = JsonSetFieldText(*meta, "password", sealed);
  return true;
}

void Decode(const credential_kind_t& k, const stored_credential_t& stored, ApiCredential* out) {
  out->key = PayloadLine(stored.config, "key");
  out->meta = PayloadLine(stored.config, "meta");
  if (HoldsMetaPassword(k)) OpenMetaPassword(&out->meta);
  out->secret = stored.secret;
}

}  // namespace

int ApiCredentialLoad(CDBU* db, const char* kind, int64_t did, ApiCredential* out) {
  if (!db || !out) return -1;
  Clear(out);
  const credential_kind_t* k = ApiKind(kind);
  if (!k || did < 0) return -1;
  stored_credential_t stored;
  bool found = false;
  if (CredentialReadFirstLink(db, *k, did, &stored, &found) < 0) return -1;
  if (found) Decode(*k, stored, out);
  return 0;
}

int ApiCredentialLoadGlobal(CDBU* db, const char* kind, ApiCredential* out) {
  return ApiCredentialLoad(db, kind, 0, out);
}

int ApiCredentialSave(CDBU* db, const char* kind, int64_t did, const ApiCredential& cred) {
  const credential_kind_t* k = ApiKind(kind);
  if (!db || !k || did < 0) return -1;
  const bool clear = cred.key.empty();
  if (!clear && (HoldsLineBreak(cred.key) || HoldsLineBreak(cred.meta))) {
    LogLineBreakRefusal(*k, did);
    return -1;
  }
  if (clear || !HoldsMetaPassword(*k)) return CredentialSave(db, *k, did, clear, ApiCredentialPayloadText(cred), cred.secret);
  ApiCredential sealed;
  sealed.key = cred.key;
  sealed.meta = cred.meta;
  if (!SealMetaPassword(&sealed.meta)) return -1;
  return CredentialSave(db, *k, did, clear, ApiCredentialPayloadText(sealed), cred.secret);
}

int ApiCredentialSaveGlobal(CDBU* db, const char* kind, const ApiCredential& cred) {
  return ApiCredentialSave(db, kind, 0, cred);
}

void ApiCredentialResolve(const ApiCredential& device, const ApiCredential& global, ApiCredential* out) {
  if (!out) return;
  Clear(out);
  const ApiCredential* from = !device.key.empty() ? &device : !global.key.empty() ? &global : nullptr;
  if (!from) return;
  out->key = from->key;
  out->secret = from->secret;
  out->meta = from->meta;
  out->fromGlobal = from == &global;
  out->found = true;
}

int ApiCredentialLoadEffective(CDBU* db, const char* kind, int64_t did, ApiCredential* out) {
  if (!out) return -1;
  Clear(out);
  ApiCredential device, global;
  if (ApiCredentialLoad(db, kind, did, &device) < 0) return -1;
  if (device.key.empty() && ApiCredentialLoadGlobal(db, kind, &global) < 0) return -1;
  ApiCredentialResolve(device, global, out);
  return 0;
}

int ApiCredentialLoadMany(CDBU* db, const char* kind, const std::set<int64_t>& dids,
                          std::map<int64_t, ApiCredential>* out) {
  const credential_kind_t* k = ApiKind(kind);
  if (!db || !k || !out) return -1;
  out->clear();
  std::map<int64_t, stored_credential_t> rows;
  if (CredentialReadMany(db, *k, dids, false, &rows) < 0) return -1;
  for (const auto& [did, stored] : rows) Decode(*k, stored, &(*out)[did]);
  return 0;
}

std::string ApiCredentialPayloadText(const ApiCredential& cred) {
  return "key=" + cred.key + "\nmeta=" + cred.meta + "\n";
}

int DevicePrimaryAddress(CDBU* db, int64_t did, std::string* out) {
  if (!db || !out) return -1;
  out->clear();
  const std::string sql = "SELECT primary_address FROM nrvn_s_device WHERE did = " + std::to_string(did);
  const int rc = db->Select(
      sql.data(), static_cast<int32_t>(sql.size()),
      [](void* user, void* row, const unsigned long* lengths, int columns) {
        auto* address = static_cast<std::string*>(user);
        if (address->empty() && columns >= 1) *address = CDBU::ColumnText(row, lengths, 0);
        return 0;
      },
      out);
  if (rc < 0) {
    out->clear();
    return -1;
  }
  return 0;
}

ApiCredential::~ApiCredential() { WipeString(&secret); }
