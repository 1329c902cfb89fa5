// The four user-and-password kinds as one module parameterised by the kind,
// on the common store steps.
#include "inventory/credentials/user_credential.h"

#include "inventory/credentials/credential_store.h"
#include "service/config/sealed_value.h"

namespace {

constexpr credential_kind_t kSql = {"sql", "sql", CredentialUpdateForm::kConfigAndSecret};
constexpr credential_kind_t kSsh = {"ssh", "ssh", CredentialUpdateForm::kConfigAndSecret};
constexpr credential_kind_t kVmware = {"vmware", "vmware", CredentialUpdateForm::kConfigAndSecret};
constexpr credential_kind_t kWmi = {"wmi", "wmi", CredentialUpdateForm::kConfigAndSecret};

void Reset(UserCredential* c) {
  c->user.clear();
  WipeString(&c->password);
  c->fromGlobal = false;
  c->found = false;
  c->tlsVerify = true;
}

int Load(const credential_kind_t& kind, CDBU* db, int64_t did, UserCredential* out) {
  if (!db || !out) return -1;
  Reset(out);
  if (did < 0) return -1;
  stored_credential_t stored;
  bool found = false;
  if (CredentialReadFirstLink(db, kind, did, &stored, &found) < 0) return -1;
  if (!found) return 0;
  out->user = UserCredentialUser(stored.config);
  out->password = stored.secret;
  out->tlsVerify = UserCredentialTlsVerify(stored.config);
  return 0;
}

int Save(const credential_kind_t& kind, CDBU* db, int64_t did, const UserCredential& cred) {
  if (!db || did < 0) return -1;
  const bool clear = cred.user.empty();
  if (!clear && HoldsLineBreak(cred.user)) {
    LogLineBreakRefusal(kind, did);
    return -1;
  }
  return CredentialSave(db, kind, did, clear, UserCredentialText(cred), cred.password);
}

int LoadEffective(const credential_kind_t& kind, CDBU* db, int64_t did, UserCredential* out) {
  if (!out) return -1;
  Reset(out);
  UserCredential device, global;
  int rc = Load(kind, db, did, &device);
  if (rc == 0 && device.user.empty()) rc = Load(kind, db, 0, &global);
  if (rc == 0) UserCredentialResolve(device, global, out);
  WipeString(&device.password);
  WipeString(&global.password);
  return rc < 0 ? -1 : 0;
}

int LoadMany(const credential_kind_t& kind, CDBU* db, const std::set<int64_t>& dids,
             std::map<int64_t, UserCredential>* out) {
  if (!db || !out) return -1;
  out->clear();
  std::map<int64_t, stored_credential_t> rows;
  if (CredentialReadMany(db, kind, dids, false, &rows) < 0) return -1;
  for (const auto& [did, stored] : rows) {
    UserCredential& entry = (*out)[did];
    entry.user = UserCredentialUser(stored.config);
    entry.password = stored.secret;
    entry.tlsVerify = UserCredentialTlsVerify(stored.config);
  }
  return 0;
}

}  // namespace

std::string UserCredentialText(const UserCredential& cred) {
  return "user=" + cred.user + "\n" + (cred.tlsVerify ? "" : "tls_verify=0\n");
}

bool UserCredentialTlsVerify(const std::string& config) {
  size_t at = 0;
  while (at < config.size()) {
    size_t end = config.find('\n', at);
    if (end == std::string::npos) end = config.size();
    std::string line = config.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "tls_verify=0") return false;
    at = end + 1;
  }
  return true;
}

std::string UserCredentialUser(const std::string& config) {
  const size_t at = config.find("user=");
  if (at == std::string::npos) return std::string();
  const size_t from = at + 5;
  const size_t end = config.find('\n', from);
  return config.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

void UserCredentialResolve(const UserCredential& device, const UserCredential& global, UserCredential* out) {
  if (!out) return;
  Reset(out);
  const UserCredential* from = !device.user.empty() ? &device : !global.user.empty() ? &global : nullptr;
  if (!from) return;
  out->user = from->user;
  out->password = from->password;
  out->tlsVerify = from->tlsVerify;
  out->fromGlobal = from == &global;
  out->found = true;
}

int SqlCredentialLoad(CDBU* db, int64_t did, UserCredential* out) { return Load(kSql, db, did, out); }
int SqlCredentialLoadGlobal(CDBU* db, UserCredential* out) { return Load(kSql, db, 0, out); }
int SqlCredentialSave(CDBU* db, int64_t did, const UserCredential& cred) { return Save(kSql, db, did, cred); }
int SqlCredentialSaveGlobal(CDBU* db, const UserCredential& cred) { return Save(kSql, db, 0, cred); }
int SqlCredentialLoadEffective(CDBU* db, int64_t did, UserCredential* out) { return LoadEffective(kSql, db, did, out); }
int SqlCredentialLoadMany(CDBU* db, const std::set<int64_t>& dids, std::map<int64_t, UserCredential>* out) {
  return LoadMany(kSql, db, dids, out);
}

int SshCredentialLoad(CDBU* db, int64_t did, UserCredential* out) { return Load(kSsh, db, did, out); }
int SshCredentialLoadGlobal(CDBU* db, UserCredential* out) { return Load(kSsh, db, 0, out); }
int SshCredentialSave(CDBU* db, int64_t did, const UserCredential& cred) { return Save(kSsh, db, did, cred); }
int SshCredentialSaveGlobal(CDBU* db, const UserCredential& cred) { return Save(kSsh, db, 0, cred); }
int SshCredentialLoadEffective(CDBU* db, int64_t did, UserCredential* out) { return LoadEffective(kSsh, db, did, out); }
int SshCredentialLoadMany(CDBU* db, const std::set<int64_t>& dids, std::map<int64_t, UserCredential>* out) {
  return LoadMany(kSsh, db, dids, out);
}

int VmwareCredentialLoad(CDBU* db, int64_t did, UserCredential* out) { return Load(kVmware, db, did, out); }
int VmwareCredentialLoadGlobal(CDBU* db, UserCredential* out) { return Load(kVmware, db, 0, out); }
int VmwareCredentialSave(CDBU* db, int64_t did, const UserCredential& cred) { return Save(kVmware, db, did, cred); }
int VmwareCredentialSaveGlobal(CDBU* db, const UserCredential& cred) { return Save(kVmware, db, 0, cred); }
int VmwareCredentialLoadEffective(CDBU* db, int64_t did, UserCredential* out) {
  return LoadEffective(kVmware, db, did, out);
}
int VmwareCredentialLoadMany(CDBU* db, const std::set<int64_t>& dids, std::map<int64_t, UserCredential>* out) {
  return LoadMany(kVmware, db, dids, out);
}

int WmiCredentialLoad(CDBU* db, int64_t did, UserCredential* out) { return Load(kWmi, db, did, out); }
int WmiCredentialLoadGlobal(CDBU* db, UserCredential* out) { return Load(kWmi, db, 0, out); }
int WmiCredentialSave(CDBU* db, int64_t did, const UserCredential& cred) { return Save(kWmi, db, did, cred); }
int WmiCredentialSaveGlobal(CDBU* db, const UserCredential& cred) { return Save(kWmi, db, 0, cred); }
int WmiCredentialLoadEffective(CDBU* db, int64_t did, UserCredential* out) { return LoadEffective(kWmi, db, did, out); }
int WmiCredentialLoadMany(CDBU* db, const std::set<int64_t>& dids, std::map<int64_t, UserCredential>* out) {
  return LoadMany(kWmi, db, dids, out);
}

UserCredential::~UserCredential() { WipeString(&password); }
