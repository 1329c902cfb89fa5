// The credential table by kind and its six handlers.
#include "pages/device/device_credentials_api.h"

#include <atomic>
#include <cstring>

#include "collectors/mgmt/ssh/ssh_credential_test.h"
#include "collectors/mgmt/wmi/wmi_credential_test.h"
#include "inventory/credentials/api_credential.h"
#include "inventory/credentials/sql_credential_test.h"
#include "inventory/credentials/user_credential.h"
#include "pages/device/credential_answers.h"
#include "pages/frame/form_read.h"
#include "pages/frame/handler_answers.h"
#include "web/access/request_gate.h"
#include "collect/settings/flat_json.h"
#include "service/config/sealed_value.h"
#include "service/text/json_text.h"
#include "service/net/socket_helpers.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "web/server/web_request.h"
#include "web/server/db_read_failure.h"

namespace {

enum class CredTest : uint8_t { kNone, kWmi, kSql, kSsh };

using UserLoadFn = int (*)(CDBU*, int64_t, UserCredential*);
using UserSaveFn = int (*)(CDBU*, int64_t, const UserCredential&);

}  // namespace

struct nv_credential_kind_t {
  const char* kind;
  const char* auditWord;
  bool api;
  bool address;  // the device read answers the device's address
  CredTest test;
  UserLoadFn load;  // user kinds: did 0 is the global default
  UserSaveFn save;
  UserLoadFn loadEffective;
};

namespace {

constexpr nv_credential_kind_t kKinds[] = {
    {"wmi", "WMI", false, true, CredTest::kWmi, WmiCredentialLoad, WmiCredentialSave, WmiCredentialLoadEffective},
    {"sql", "SQL", false, true, CredTest::kSql, SqlCredentialLoad, SqlCredentialSave, SqlCredentialLoadEffective},
    {"ssh", "SSH", false, true, CredTest::kSsh, SshCredentialLoad, SshCredentialSave, SshCredentialLoadEffective},
    {"vmware", "vCenter", false, false, CredTest::kNone, VmwareCredentialLoad, VmwareCredentialSave,
     VmwareCredentialLoadEffective},
    {"aws", "aws", true, false, CredTest::kNone, nullptr, nullptr, nullptr},
    {"azure", "azure", true, false, CredTest::kNone, nullptr, nullptr, nullptr},
    {"gcp", "gcp", true, false, CredTest::kNone, nullptr, nullptr, nullptr},
    {"ipmi", "ipmi", true, false, CredTest::kNone, nullptr, nullptr, nullptr},
    {"http", "http", true, false, CredTest::kNone, nullptr, nullptr, nullptr},
};

std::atomic<int> g_sqlPort{0};
std::atomic<int> g_sshPort{0};

constexpr char kTypeTheSecret[] =
    "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"That host is not the address of a device in the inventory, "
    "so the stored password is not sent to it. Type the password to test it.\"}";


int64_t QueryDid(CWebRequest* request) {
  const char* v = request->QueryVar("did");
  return v ? ParseDecimalInt64(v) : 0;
}

// The form read; false when the reader has already answered (413, 503).
bool ReadFormOnce(CWebRequest* request) { return !(request->ReadForm() != 0 && request->Status() != 0); }

std::string FormReader(void* context, const char* name) {
  return GetFormFieldString(static_cast<CWebRequest*>(context), name);
}

const char* SourceWord(int rc, bool found, bool fromGlobal) {
  if (rc < 0 || !found) return "none";
  return fromGlobal ? "global" : "custom";
}

void RunTest(const nv_credential_kind_t& k, const std::string& address, const UserCredential& cred,
             std::string* verdict, std::string* detail) {
  if (k.test == CredTest::kWmi) {
    CredentialTestResult r;
    TestWmiCredential(address, cred, &r);
    *verdict = r.status;
    *detail = r.message;
    return;
  }
  CredentialTestResult r;
  if (k.test == CredTest::kSql) {
    if (address.empty()) {
      r.status = "no_response";
      r.message = "no host address";
    } else {
      const int port = g_sqlPort.load();
      SqlCredentialTestAtPort(address, port > 0 ? port : 3306, cred, &r);
      if (r.status.empty()) r.status = r.ok ? "ok" : "no_response";
    }
  } else {
    const int port = g_sshPort.load();
    TestSshConnectionAtPort(address, port > 0 ? port : 22, cred, &r);
  }
  *verdict = r.status;
  *detail = r.message;
}

std::string TestAnswer(const std::string& verdict, const std::string& detail, const std::string* address) {
  std::string body = "{\"ok\":true,\"verdict\":" + JsonQuote(verdict) + ",\"detail\":" + JsonQuote(detail);
  if (address) body += ",\"address\":" + JsonQuote(*address);
  body += '}';
  return body;
}

int Answer(CWebRequest* request, const std::string& body) { return SendJsonString(request, body); }

int SaveAnswer(CWebRequest* request, CDBU* db, const nv_credential_kind_t& k, int rc, bool cleared, int64_t uid,
               int64_t did, int64_t now) {
  if (rc < 0) return Answer(request, kCredentialSaveFailed);
  // Remote probes pick the change up with their next plan (no plan bump is
  // built into this program: every plan is rebuilt from the store).
  CredentialAuditWrite(db, k.auditWord, uid, did, cleared, now);
  return Answer(request, cleared ? "{\"ok\":true,\"cleared\":true}" : "{\"ok\":true}");
}

}  // namespace

const nv_credential_kind_t* FindCredentialKind(const char* kind) {
  if (!kind) return nullptr;
  for (const nv_credential_kind_t& k : kKinds)
    if (strcmp(k.kind, kind) == 0) return &k;
  return nullptr;
}

void SetCredentialTestPorts(int sqlPort, int sshPort) {
  g_sqlPort = sqlPort;
  g_sshPort = sshPort;
}



std::string ApiMetaFromForm(CWebRequest* request, const char* kind) {
  return ApiMetaFromFields(kind, FormReader, request);
}


namespace {

// The user kinds whose stored settings carry the "tls_verify=0" switch.
bool HasCertificateSwitch(const nv_credential_kind_t& k) {
  return strcmp(k.kind, "vmware") == 0 || strcmp(k.kind, "wmi") == 0;
}

}  // namespace

int ReadUserCredentialForm(CWebRequest* request, CDBU* db, const char* kind, int64_t did, UserCredential* out) {
  const nv_credential_kind_t* k = FindCredentialKind(kind);
  if (!out || !k || k->api) return -1;
  *out = UserCredential{};
  out->user = GetFormFieldString(request, "user");
  out->password = GetFormFieldString(request, "password");
  // The vCenter's or the WinRM listener's certificate is checked unless the
  // form's box was cleared.
  if (HasCertificateSwitch(*k)) out->tlsVerify = GetFormFieldString(request, "tls_verify") != "0";
  if (out->user.empty() || !out->password.empty()) return 0;
  UserCredential stored;
  if (k->load(db, did, &stored) < 0) return -1;
  out->password = stored.password;
  return 0;
}

int ReadApiCredentialForm(CWebRequest* request, const char* kind, CDBU* db, int64_t did, ApiCredential* out) {
  const nv_credential_kind_t* k = FindCredentialKind(kind);
  if (!out || !k || !k->api) return -1;
  *out = ApiCredential{};
  out->key = GetFormFieldString(request, "key");
  out->secret = GetFormFieldString(request, "secret");
  out->meta = ApiMetaFromForm(request, kind);
  if (out->key.empty()) return 0;
  const bool http = strcmp(kind, "http") == 0;
  const bool keepSecret = out->secret.empty();
  const bool keepPassword = http && GetFormFieldString(request, "password").empty();
  if (!keepSecret && !keepPassword) return 0;
  ApiCredential stored;
  if (ApiCredentialLoad(db, kind, did, &stored) < 0) return -1;
  if (keepSecret) out->secret = stored.secret;
  if (keepPassword) {
    std::string password = JsonFieldGet(stored.meta, "password", "");
    if (!password.empty()) {
      // Put back at its place in the field order: rebuilt from the form with
      // the stored value standing in for the blank field.
      struct Fill {
        CWebRequest* request;
        const std::string* password;
      } fill{request, &password};
      out->meta = ApiMetaFromFields(
          kind,
          [](void* c, const char* name) {
            auto* f = static_cast<Fill*>(c);
            return strcmp(name, "password") == 0 ? *f->password : GetFormFieldString(f->request, name);
          },
          &fill);
      WipeString(&password);
    }
  }
  return 0;
}

bool IsInventoryAddress(CDBU* db, const std::string& host) {
  if (!db || host.empty()) return false;
  static const char kSql[] = "SELECT COUNT(*) FROM nrvn_s_device WHERE primary_address = ?";
  CDBUBindList values;
  values.AddText(host.data(), static_cast<int32_t>(host.size()));
  int64_t count = 0;
  if (db->SelectBound(kSql, static_cast<int32_t>(sizeof kSql - 1), &values,
                      [](void* user, void* row, const unsigned long*, int columns) {
                        if (columns >= 1) *static_cast<int64_t*>(user) = CDBU::ColumnInt64(row, 0);
                        return 0;
                      },
                      &count) < 0)
    return false;
  return count > 0;
}

int HandleDeviceCredentialRead(CWebRequest* request, CDBU* db, const char* kind) {
  const nv_credential_kind_t* k = FindCredentialKind(kind);
  const int64_t did = QueryDid(request);
  if (!k || !db || did <= 0) return Answer(request, kCredentialBadArgs);
  std::string body = "{\"ok\":true,\"custom\":";
  if (k->api) {
    ApiCredential own, eff;
    // A credential not read is never "none set".
    if (ApiCredentialLoad(db, kind, did, &own) < 0) return SendDbReadFailure(request, db);
    const int rc = ApiCredentialLoadEffective(db, kind, did, &eff);
    if (rc < 0) return SendDbReadFailure(request, db);
    body += JsonBool(!own.key.empty());
    body += ",\"key\":" + JsonQuote(own.key) + ",\"has_secret\":" + JsonBool(!own.secret.empty());
    body += ApiMetaJsonFields(kind, own.meta);
    body += ",\"effective\":{\"source\":\"";
    body += SourceWord(rc, eff.found, eff.fromGlobal);
    body += "\",\"key\":" + JsonQuote(rc < 0 || !eff.found ? std::string() : eff.key) + "}}";
    return Answer(request, body);
  }
  UserCredential own, eff;
  if (k->load(db, did, &own) < 0) return SendDbReadFailure(request, db);
  const int rc = k->loadEffective(db, did, &eff);
  if (rc < 0) return SendDbReadFailure(request, db);
  body += JsonBool(!own.user.empty());
  body += ",\"user\":" + JsonQuote(own.user) + ",\"has_password\":" + JsonBool(!own.password.empty());
  if (HasCertificateSwitch(*k)) body += std::string(",\"tls_verify\":") + JsonBool(own.tlsVerify);
  if (k->address) {
    std::string address;
    if (DevicePrimaryAddress(db, did, &address) < 0) return SendDbReadFailure(request, db);
    body += ",\"address\":" + JsonQuote(address);
  }
  body += ",\"effective\":{\"source\":\"";
  body += SourceWord(rc, eff.found, eff.fromGlobal);
  body += "\",\"user\":" + JsonQuote(rc < 0 || !eff.found ? std::string() : eff.user) + "}}";
  return Answer(request, body);
}

int HandleCredentialGlobalRead(CWebRequest* request, CDBU* db, const char* kind) {
  const nv_credential_kind_t* k = FindCredentialKind(kind);
  if (!k || !db) return Answer(request, kCredentialBadArgs);
  std::string body = "{\"ok\":true,";
  if (k->api) {
    ApiCredential global;
    if (ApiCredentialLoadGlobal(db, kind, &global) < 0) return SendDbReadFailure(request, db);
    body += "\"key\":" + JsonQuote(global.key) + ",\"has_secret\":" + JsonBool(!global.secret.empty());
    body += ApiMetaJsonFields(kind, global.meta) + "}";
    return Answer(request, body);
  }
  UserCredential global;
  if (k->load(db, 0, &global) < 0) return SendDbReadFailure(request, db);
  body += "\"user\":" + JsonQuote(global.user) + ",\"has_password\":" + JsonBool(!global.password.empty());
  if (HasCertificateSwitch(*k)) body += std::string(",\"tls_verify\":") + JsonBool(global.tlsVerify);
  body += "}";
  return Answer(request, body);
}

namespace {

int SaveFor(CWebRequest* request, CDBU* db, const nv_credential_kind_t& k, int64_t did, int64_t uid, int64_t now) {
  if (k.api) {
    ApiCredential cred;
    if (ReadApiCredentialForm(request, k.kind, db, did, &cred) < 0) return Answer(request, kCredentialUnreadable);
    const int rc = ApiCredentialSave(db, k.kind, did, cred);
    return SaveAnswer(request, db, k, rc, cred.key.empty(), uid, did, now);
  }
  UserCredential cred;
  if (ReadUserCredentialForm(request, db, k.kind, did, &cred) < 0) return Answer(request, kCredentialUnreadable);
  const int rc = k.save(db, did, cred);
  return SaveAnswer(request, db, k, rc, cred.user.empty(), uid, did, now);
}

}  // namespace

int HandleDeviceCredentialSave(CWebRequest* request, CDBU* db, const char* kind, int64_t uid, int64_t now) {
  const nv_credential_kind_t* k = FindCredentialKind(kind);
  if (!ReadFormOnce(request)) return 1;
  const int64_t did = ParseDecimalInt64(GetFormFieldString(request, "did"));
  if (!k || !db || did <= 0) return Answer(request, kCredentialBadArgs);
  return SaveFor(request, db, *k, did, uid, now);
}

int HandleCredentialGlobalSave(CWebRequest* request, CDBU* db, const char* kind, int64_t uid, int64_t now) {
  const nv_credential_kind_t* k = FindCredentialKind(kind);
  if (!ReadFormOnce(request)) return 1;
  if (!k || !db) return Answer(request, kCredentialBadArgs);
  return SaveFor(request, db, *k, 0, uid, now);
}

int HandleDeviceCredentialTest(CWebRequest* request, CDBU* db, const char* kind, int globalRefusalTier) {
  const nv_credential_kind_t* k = FindCredentialKind(kind);
  if (!ReadFormOnce(request)) return 1;
  const int64_t did = ParseDecimalInt64(GetFormFieldString(request, "did"));
  if (!k || !db || k->api || k->test == CredTest::kNone || did <= 0) return Answer(request, kCredentialBadArgs);
  // The global secret is the credentials tier's, as for SNMP.
  if (GetFormFieldString(request, "inherit") == "1" && globalRefusalTier > 0)
    return RequireTier(request, globalRefusalTier);
  std::string address;
  if (DevicePrimaryAddress(db, did, &address) < 0) return SendDbReadFailure(request, db);
  UserCredential cred;
  if (GetFormFieldString(request, "inherit") == "1") {
    if (k->load(db, 0, &cred) < 0) return Answer(request, kCredentialUnreadable);
  } else if (ReadUserCredentialForm(request, db, kind, did, &cred) < 0) {
    return Answer(request, kCredentialUnreadable);
  }
  std::string verdict, detail;
  RunTest(*k, address, cred, &verdict, &detail);
  return Answer(request, TestAnswer(verdict, detail, &address));
}

int HandleCredentialGlobalTest(CWebRequest* request, CDBU* db, const char* kind) {
  const nv_credential_kind_t* k = FindCredentialKind(kind);
  if (!ReadFormOnce(request)) return 1;
  const std::string host = GetFormFieldString(request, "host");
  if (!k || !db || k->api || k->test == CredTest::kNone || host.empty()) return Answer(request, kCredentialBadArgs);
  // The stored global password goes only to the devices it is meant for.
  if (!GetFormFieldString(request, "user").empty() && GetFormFieldString(request, "password").empty() &&
      !IsInventoryAddress(db, host))
    return Answer(request, kTypeTheSecret);
  UserCredential cred;
  if (ReadUserCredentialForm(request, db, kind, 0, &cred) < 0) return Answer(request, kCredentialUnreadable);
  std::string verdict, detail;
  RunTest(*k, host, cred, &verdict, &detail);
  return Answer(request, TestAnswer(verdict, detail, nullptr));
}
