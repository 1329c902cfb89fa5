// The SNMP credential handlers.
#include "pages/device/device_snmp_credentials_api.h"

#include <atomic>
#include <cstdio>

#include "collectors/mgmt/snmp/snmp_credential_test.h"
#include "inventory/credentials/api_credential.h"
#include "inventory/credentials/snmp_credential.h"
#include "pages/device/credential_answers.h"
#include "pages/device/device_credentials_api.h"
#include "pages/frame/form_read.h"
#include "pages/frame/handler_answers.h"
#include "web/access/request_gate.h"
#include "service/config/sealed_value.h"
#include "service/text/json_text.h"
#include "web/server/web_request.h"
#include "web/server/db_read_failure.h"

namespace {

std::atomic<int> g_agentPort{0};

constexpr char kTypeTheSecret[] =
    "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"That host is not the address of a device in the inventory, "
    "so the stored community or passphrase is not sent to it. Type it to test it.\"}";

int Port() { return g_agentPort.load() > 0 ? g_agentPort.load() : 161; }
bool ReadFormOnce(CWebRequest* request) { return !(request->ReadForm() != 0 && request->Status() != 0); }
std::string OrNone(const std::string& protocol) { return protocol.empty() ? std::string("none") : protocol; }

std::string V3Block(const FiveStringRecord& v3) {
  return "{\"user\":" + JsonQuote(v3.user) + ",\"auth\":" + JsonQuote(OrNone(v3.auth)) +
         ",\"priv\":" + JsonQuote(OrNone(v3.priv)) + ",\"has_auth_pass\":" + JsonBool(!v3.authPass.empty()) +
         ",\"has_priv_pass\":" + JsonBool(!v3.privPass.empty()) + "}";
}

void TestV3(const std::string& host, const FiveStringRecord& v3, SnmpTestResult* r) {
  TestSnmpV3User(host, v3.user, v3.auth, v3.authPass, v3.priv, v3.privPass, r, Port());
}

// The test answer; the fixed part before the detail fits 256 bytes or the
// answer is "internal".
std::string TestAnswer(const SnmpTestResult& r, const char* key, const std::string& where) {
  char head[256];
  const int n = snprintf(head, sizeof head,
                         "{\"ok\":true,\"verdict\":\"%s\",\"responded\":%s,\"sysuptime_ok\":%s,\"sysuptime\":%lld,"
                         "\"iftable_ok\":%s,\"iftable_rows\":%d,\"detail\":",
                         r.status.c_str(), JsonBool(r.reached), JsonBool(r.systemAnswered), static_cast<long long>(r.sysUpTime),
                         JsonBool(r.interfacesAnswered), static_cast<int>(r.interfaceRows));
  if (n < 0 || n >= static_cast<int>(sizeof head)) {
    return "{\"ok\":false,\"error\":\"internal\",\"message\":\"The test ran, but its answer could not be put "
           "together.\"}";
  }
  std::string body(head, static_cast<size_t>(n));
  body += JsonQuote(r.message) + ",\"" + key + "\":" + JsonQuote(where) + "}";
  return body;
}

int Answer(CWebRequest* request, const std::string& body) { return SendJsonString(request, body); }

// Saves one owner's form and removes the other; the second step only after
// the first succeeded. did 0: the global default.
int SaveForms(CDBU* db, int64_t did, bool v3, const FiveStringRecord& params, const std::string& community) {
  const FiveStringRecord none{};
  if (did > 0) {
    if (v3) {
      if (SnmpV3CredentialSaveForDevice(db, did, params) < 0) return -1;
      return SnmpV2cCommunitySaveForDevice(db, did, "");
    }
    if (SnmpV2cCommunitySaveForDevice(db, did, community) < 0) return -1;
    return SnmpV3CredentialSaveForDevice(db, did, none);
  }
  if (v3) {
    if (SnmpV3CredentialSaveGlobal(db, params) < 0) return -1;
    return SnmpV2cCommunitySaveGlobal(db, "");
  }
  if (SnmpV2cCommunitySaveGlobal(db, community) < 0) return -1;
  return SnmpV3CredentialSaveGlobal(db, none);
}

}  // namespace

void SetSnmpCredentialTestPort(int port) { g_agentPort = port; }

int ReadSnmpV3Form(CWebRequest* request, CDBU* db, int64_t did, FiveStringRecord* out) {
  if (!out) return -1;
  *out = FiveStringRecord{};
  out->user = GetFormFieldString(request, "v3_user");
  out->auth = OrNone(GetFormFieldString(request, "v3_auth"));
  out->priv = OrNone(GetFormFieldString(request, "v3_priv"));
  out->authPass = GetFormFieldString(request, "v3_auth_pass");
  out->privPass = GetFormFieldString(request, "v3_priv_pass");
  if (!out->authPass.empty() && !out->privPass.empty()) return 0;
  FiveStringRecord stored;
  if (SnmpV3CredentialLoad(db, did, &stored) < 0) return out->user.empty() ? 0 : -1;
  if (out->authPass.empty()) out->authPass = stored.authPass;
  if (out->privPass.empty()) out->privPass = stored.privPass;
  return 0;
}

int HandleDeviceSnmp(CWebRequest* request, CDBU* db, bool mayShowCommunity) {
  const char* v = request->QueryVar("did");
  const int64_t did = v ? ParseDecimalInt64(v) : 0;
  if (!db || did <= 0) return Answer(request, kCredentialBadArgs);
  std::string community, address;
  FiveStringRecord v3;
  // A credential not read is never "none set".
  CDbReadOutcome read;
  if (SnmpV2cCommunityLoad(db, did, &community) < 0) read.Fail(db);
  if (DevicePrimaryAddress(db, did, &address) < 0) read.Fail(db);
  if (SnmpV3CredentialLoad(db, did, &v3) < 0) read.Fail(db);
  SnmpCredential eff;
  const int effective = SnmpCredentialLoadEffective(db, did, &eff);
  if (effective < 0) read.Fail(db);
  if (read.Failed()) {
    WipeString(&community);
    return SendDbReadFailure(request, read.Failure());
  }
  const bool found = effective == 0 && eff.found;
  std::string body = "{\"ok\":true,\"custom\":";
  body += JsonBool(!v3.user.empty() || !community.empty());
  body += ",\"community\":" + JsonQuote(mayShowCommunity ? community : std::string());
  body += ",\"has_community\":";
  body += JsonBool(!community.empty());
  body += ",\"address\":" + JsonQuote(address) + ",\"version\":\"" + (v3.user.empty() ? "v2c" : "v3") + "\"";
  body += ",\"v3\":" + V3Block(v3) + ",\"effective\":{\"source\":\"";
  body += !found ? "none" : eff.fromGlobal ? "global" : "custom";
  body += "\",\"version\":\"";
  body += !found ? "none" : eff.v3 ? "v3" : "v2c";
  std::string id;
  if (found) id = eff.v3 ? eff.v3Params.user : (mayShowCommunity ? eff.community : std::string());
  body += "\",\"id\":" + JsonQuote(id) + "}}";
  WipeString(&community);
  return Answer(request, body);
}

int HandleDeviceSnmpTest(CWebRequest* request, CDBU* db, const std::string& defaultCommunity, int globalRefusalTier) {
  if (!ReadFormOnce(request)) return 1;
  const int64_t did = ParseDecimalInt64(GetFormFieldString(request, "did"));
  if (!db || did <= 0) return Answer(request, kCredentialBadArgs);
  // The global secret is the credentials tier's: a lower tier could add a
  // device at any address and have it sent there.
  if (GetFormFieldString(request, "inherit") == "1" && globalRefusalTier > 0)
    return RequireTier(request, globalRefusalTier);
  std::string address;
  if (DevicePrimaryAddress(db, did, &address) < 0) return SendDbReadFailure(request, db);
  SnmpTestResult r;
  if (GetFormFieldString(request, "inherit") == "1") {
    FiveStringRecord v3;
    std::string community;
    if (SnmpV3CredentialLoadGlobal(db, &v3) < 0 || SnmpV2cCommunityLoadGlobal(db, &community) < 0)
      return Answer(request, kCredentialUnreadable);
    if (!v3.user.empty()) {
      TestV3(address, v3, &r);
    } else {
      TestSnmpCommunity(community.empty() ? defaultCommunity : community, address, &r, Port());
    }
    WipeString(&community);
  } else if (GetFormFieldString(request, "version") == "v3") {
    FiveStringRecord v3;
    if (ReadSnmpV3Form(request, db, did, &v3) < 0) return Answer(request, kCredentialUnreadable);
    TestV3(address, v3, &r);
  } else {
    // A panel that was not shown the community posts it blank: the
    // device's stored community is tested then.
    std::string community = GetFormFieldString(request, "community");
    if (community.empty() && SnmpV2cCommunityLoad(db, did, &community) < 0) return Answer(request, kCredentialUnreadable);
    TestSnmpCommunity(community, address, &r, Port());
    WipeString(&community);
  }
  return Answer(request, TestAnswer(r, "address", address));
}

int HandleDeviceSnmpSave(CWebRequest* request, CDBU* db, int64_t uid, int64_t now) {
  if (!ReadFormOnce(request)) return 1;
  const int64_t did = ParseDecimalInt64(GetFormFieldString(request, "did"));
  if (!db || did <= 0) return Answer(request, kCredentialBadArgs);
  const std::string version = GetFormFieldString(request, "version");
  int rc = 0;
  if (version == "global") {
    const int a = SnmpV2cCommunitySaveForDevice(db, did, "");
    const int b = SnmpV3CredentialSaveForDevice(db, did, FiveStringRecord{});
    rc = a < 0 || b < 0 ? -1 : 0;
  } else if (version == "v3") {
    FiveStringRecord v3;
    if (ReadSnmpV3Form(request, db, did, &v3) < 0) return Answer(request, kCredentialUnreadable);
    rc = SaveForms(db, did, true, v3, "");
  } else {
    std::string community = GetFormFieldString(request, "community");
    rc = SaveForms(db, did, false, FiveStringRecord{}, community);
    WipeString(&community);
  }
  if (rc < 0) return Answer(request, kCredentialSaveFailed);
  CredentialAuditWrite(db, "SNMP", uid, did, version == "global", now);
  return Answer(request, "{\"ok\":true}");
}

int HandleSnmpGlobalRead(CWebRequest* request, CDBU* db, const std::string& defaultCommunity) {
  if (!db) return Answer(request, kCredentialBadArgs);
  std::string community;
  FiveStringRecord v3;
  CDbReadOutcome read;
  if (SnmpV2cCommunityLoadGlobal(db, &community) < 0) read.Fail(db);
  if (SnmpV3CredentialLoadGlobal(db, &v3) < 0) read.Fail(db);
  if (read.Failed()) {
    WipeString(&community);
    return SendDbReadFailure(request, read.Failure());
  }
  std::string body = "{\"ok\":true,\"community\":" + JsonQuote(community) +
                     ",\"default_community\":" + JsonQuote(defaultCommunity) + ",\"version\":\"" +
                     (v3.user.empty() ? "v2c" : "v3") + "\",\"v3\":" + V3Block(v3) + "}";
  WipeString(&community);
  return Answer(request, body);
}

int HandleSnmpGlobalSave(CWebRequest* request, CDBU* db, int64_t uid, int64_t now) {
  if (!ReadFormOnce(request)) return 1;
  if (!db) return Answer(request, kCredentialBadArgs);
  int rc = 0;
  if (GetFormFieldString(request, "version") == "v3") {
    FiveStringRecord v3;
    if (ReadSnmpV3Form(request, db, 0, &v3) < 0) return Answer(request, kCredentialUnreadable);
    rc = SaveForms(db, 0, true, v3, "");
  } else {
    std::string community = GetFormFieldString(request, "community");
    rc = SaveForms(db, 0, false, FiveStringRecord{}, community);
    WipeString(&community);
  }
  if (rc < 0) return Answer(request, kCredentialSaveFailed);
  CredentialAuditWrite(db, "SNMP", uid, 0, false, now);
  return Answer(request, "{\"ok\":true}");
}

int HandleSnmpGlobalTest(CWebRequest* request, CDBU* db, const std::string& defaultCommunity) {
  if (!ReadFormOnce(request)) return 1;
  const std::string host = GetFormFieldString(request, "host");
  if (!db) return Answer(request, kCredentialBadArgs);
  if (host.empty())
    return Answer(request, "{\"ok\":false,\"error\":\"no_host\",\"message\":\"No host was given to ask.\"}");
  const bool known = IsInventoryAddress(db, host);
  SnmpTestResult r;
  if (GetFormFieldString(request, "version") == "v3") {
    const bool blank = GetFormFieldString(request, "v3_auth_pass").empty() ||
                       GetFormFieldString(request, "v3_priv_pass").empty();
    FiveStringRecord v3;
    if (ReadSnmpV3Form(request, db, 0, &v3) < 0) return Answer(request, kCredentialUnreadable);
    if (blank && !known && !v3.user.empty()) {
      FiveStringRecord stored;
      SnmpV3CredentialLoadGlobal(db, &stored);
      const bool filled = (GetFormFieldString(request, "v3_auth_pass").empty() && !stored.authPass.empty()) ||
                          (GetFormFieldString(request, "v3_priv_pass").empty() && !stored.privPass.empty());
      if (filled) return Answer(request, kTypeTheSecret);
    }
    TestV3(host, v3, &r);
  } else {
    std::string community = GetFormFieldString(request, "community");
    if (community.empty()) {
      if (SnmpV2cCommunityLoadGlobal(db, &community) < 0) return Answer(request, kCredentialUnreadable);
      if (!community.empty() && !known) {
        WipeString(&community);
        return Answer(request, kTypeTheSecret);
      }
      if (community.empty()) community = defaultCommunity;
    }
    TestSnmpCommunity(community, host, &r, Port());
    WipeString(&community);
  }
  return Answer(request, TestAnswer(r, "host", host));
}
