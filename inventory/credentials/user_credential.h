// The user-and-password credential kinds "sql", "ssh", "vmware" and "wmi",
// per device and as a global default (device id 0): one design applied to
// four kind words, with six operations each, and the resolution they share.
// Not the credential tests (sql_credential_test.h), nor the collectors.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

class CDBU;

// One user-and-password credential: the opened password, never the sealed
// form. The loads fill the two texts; UserCredentialResolve sets the flags.
// The password is wiped when it is freed.
struct UserCredential {
  ~UserCredential();  // only this is declared, so brace initialisation still works
  std::string user;
  std::string password;
  bool fromGlobal = false;
  bool found = false;
  // The vmware kind only: cleared by "tls_verify=0" in the stored settings
  // text, when the operator chose not to check the vCenter's certificate.
  bool tlsVerify = true;
};

// Per kind: 0 on success, -1 on failure. Load and save refuse a negative did;
// an empty user clears; a user holding a line break is refused.
int SqlCredentialLoad(CDBU* db, int64_t did, UserCredential* out);
int SqlCredentialLoadGlobal(CDBU* db, UserCredential* out);
int SqlCredentialSave(CDBU* db, int64_t did, const UserCredential& cred);
int SqlCredentialSaveGlobal(CDBU* db, const UserCredential& cred);
int SqlCredentialLoadEffective(CDBU* db, int64_t did, UserCredential* out);
int SqlCredentialLoadMany(CDBU* db, const std::set<int64_t>& dids, std::map<int64_t, UserCredential>* out);

int SshCredentialLoad(CDBU* db, int64_t did, UserCredential* out);
int SshCredentialLoadGlobal(CDBU* db, UserCredential* out);
int SshCredentialSave(CDBU* db, int64_t did, const UserCredential& cred);
int SshCredentialSaveGlobal(CDBU* db, const UserCredential& cred);
int SshCredentialLoadEffective(CDBU* db, int64_t did, UserCredential* out);
int SshCredentialLoadMany(CDBU* db, const std::set<int64_t>& dids, std::map<int64_t, UserCredential>* out);

int VmwareCredentialLoad(CDBU* db, int64_t did, UserCredential* out);
int VmwareCredentialLoadGlobal(CDBU* db, UserCredential* out);
int VmwareCredentialSave(CDBU* db, int64_t did, const UserCredential& cred);
int VmwareCredentialSaveGlobal(CDBU* db, const UserCredential& cred);
int VmwareCredentialLoadEffective(CDBU* db, int64_t did, UserCredential* out);
int VmwareCredentialLoadMany(CDBU* db, const std::set<int64_t>& dids, std::map<int64_t, UserCredential>* out);

int WmiCredentialLoad(CDBU* db, int64_t did, UserCredential* out);
int WmiCredentialLoadGlobal(CDBU* db, UserCredential* out);
int WmiCredentialSave(CDBU* db, int64_t did, const UserCredential& cred);
int WmiCredentialSaveGlobal(CDBU* db, const UserCredential& cred);
int WmiCredentialLoadEffective(CDBU* db, int64_t did, UserCredential* out);
int WmiCredentialLoadMany(CDBU* db, const std::set<int64_t>& dids, std::map<int64_t, UserCredential>* out);

// The stored settings text: "user=" user "\n" (never the password), then
// "tls_verify=0\n" when the certificate check is off.
std::string UserCredentialText(const UserCredential& cred);
// False when the stored settings text holds the line "tls_verify=0".
bool UserCredentialTlsVerify(const std::string& config);
// The user of a stored settings text: after the first "user=" up to the next
// newline or the end; empty without one.
std::string UserCredentialUser(const std::string& config);
// The device's credential when its user is set, else the global one when its
// user is set, else an empty record with found false.
void UserCredentialResolve(const UserCredential& device, const UserCredential& global, UserCredential* out);
