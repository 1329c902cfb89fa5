// The device controller's credential handlers of the user kinds ("wmi",
// "sql", "ssh", "vmware") and the API kinds ("aws", "azure", "gcp", "ipmi",
// "http"): per-device and global read, save and (wmi, sql, ssh) test, as one
// table by kind over the inventory's credential loaders and savers. Secrets
// never leave the server: reads answer only whether one is set, and a blank
// posted password keeps the stored one. The SNMP credential has its own
// handlers (device_snmp_credentials_api.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pages/device/credential_forms.h"

class CDBU;
class CWebRequest;
struct ApiCredential;
struct UserCredential;

// A kind word the table knows; null otherwise.
struct nv_credential_kind_t;
const nv_credential_kind_t* FindCredentialKind(const char* kind);

// Posted "user" and "password"; a set user with a blank password takes the
// stored password of the same owner (did 0: the global default). -1 when
// that could not be read; a blank user reads nothing.
int ReadUserCredentialForm(CWebRequest* request, CDBU* db, const char* kind, int64_t did, UserCredential* out);
// Posted "key", "secret" and the kind's meta fields, with the same rule for
// the secret and (http) the meta "password".
int ReadApiCredentialForm(CWebRequest* request, const char* kind, CDBU* db, int64_t did, ApiCredential* out);
// ApiMetaFromFields over the request's posted fields.
std::string ApiMetaFromForm(CWebRequest* request, const char* kind);

// Whether host is the primary address of a device in the inventory: only
// such a host is sent a stored global secret by a global test.
bool IsInventoryAddress(CDBU* db, const std::string& host);

// The handlers; kind is the route row's kind word.
int HandleDeviceCredentialRead(CWebRequest* request, CDBU* db, const char* kind);
int HandleDeviceCredentialSave(CWebRequest* request, CDBU* db, const char* kind, int64_t uid, int64_t now);
// The global credential (inherit=1) only when globalRefusalTier is 0, as for
// SNMP.
int HandleDeviceCredentialTest(CWebRequest* request, CDBU* db, const char* kind, int globalRefusalTier);
int HandleCredentialGlobalRead(CWebRequest* request, CDBU* db, const char* kind);
int HandleCredentialGlobalSave(CWebRequest* request, CDBU* db, const char* kind, int64_t uid, int64_t now);
int HandleCredentialGlobalTest(CWebRequest* request, CDBU* db, const char* kind);

// The ports the SQL and SSH tests log in on (3306 and 22); for tests whose
// peers listen elsewhere. 0 restores the default.
void SetCredentialTestPorts(int sqlPort, int sshPort);
