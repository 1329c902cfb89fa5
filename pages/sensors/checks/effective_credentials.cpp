// The effective-credential card's answer and the credential wording.
#include "pages/sensors/checks/effective_credentials.h"

#include <cctype>
#include <utility>
#include <vector>

#include "collect/settings/flat_json.h"
#include "collectors/mgmt/snmp/snmp_failure_diagnosis.h"
#include "inventory/credentials/api_credential.h"
#include "inventory/credentials/snmp_credential.h"
#include "inventory/credentials/user_credential.h"
#include "inventory/provisioning/device_capabilities.h"
#include "pages/sensors/tab/sensor_catalog.h"
#include "pages/sensors/tab/sensor_list.h"
#include "service/net/local_host.h"
#include "service/net/socket_helpers.h"
#include "service/text/json_text.h"
#include "storage/dbu/dbu.h"

namespace {

struct KindLabel {
  const char* kind;
  const char* label;
};

constexpr KindLabel kKinds[] = {
    {"snmp", "SNMP"}, {"wmi", "WMI"},       {"sql", "database (SQL)"}, {"ssh", "SSH"},
    {"vmware", "VMware vCenter"}, {"aws", "AWS"}, {"azure", "Azure"}, {"gcp", "Google Cloud"},
    {"ipmi", "BMC (IPMI)"}, {"http", "Web / API"},
};

using Details = std::vector<std::pair<std::string, std::string>>;

const char* SetOrNot(const std::string& secret) { return secret.empty() ? "not set" : "set (not shown)"; }

std::string ProtocolText(const std::string& protocol) {
  return protocol.empty() || protocol == "none" ? std::string("none") : UpperAsciiCopy(protocol);
}

// The loaded credential of one kind, reduced to what may be shown.
struct Loaded {
  bool found = false;
  bool fromGlobal = false;
  Details details;
};

int LoadSnmp(CDBU* db, int64_t did, bool global, Loaded* out) {
  SnmpCredential c;
  if (global) {
    std::string community;
    if (SnmpV3CredentialLoadGlobal(db, &c.v3Params) < 0 || SnmpV2cCommunityLoadGlobal(db, &community) < 0) return -1;
    c.community = std::move(community);
    c.v3 = !c.v3Params.user.empty();
    c.found = c.v3 || !c.community.empty();
    c.fromGlobal = true;
  } else if (SnmpCredentialLoadEffective(db, did, &c) < 0) {
    return -1;
  }
  out->found = c.found;
  out->fromGlobal = c.fromGlobal;
  if (!c.found) return 0;
  if (c.v3) {
    out->details = {{"Version", "v3"},
                    {"User", c.v3Params.user},
                    {"Authentication", ProtocolText(c.v3Params.auth)},
                    {"Privacy", ProtocolText(c.v3Params.priv)},
                    {"Passwords", c.v3Params.authPass.empty() && c.v3Params.privPass.empty() ? "not set"
                                                                                             : "set (not shown)"}};
  } else {
    out->details = {{"Version", "v2c"}, {"Community", SetOrNot(c.community)}};
  }
  return 0;
}

int LoadUser(CDBU* db, const std::string& kind, int64_t did, bool global, Loaded* out) {
  using LoadFn = int (*)(CDBU*, int64_t, UserCredential*);
  using GlobalFn = int (*)(CDBU*, UserCredential*);
  LoadFn effective = nullptr;
  GlobalFn globalFn = nullptr;
  if (kind == "wmi") effective = WmiCredentialLoadEffective, globalFn = WmiCredentialLoadGlobal;
  if (kind == "sql") effective = SqlCredentialLoadEffective, globalFn = SqlCredentialLoadGlobal;
  if (kind == "ssh") effective = SshCredentialLoadEffective, globalFn = SshCredentialLoadGlobal;
  if (kind == "vmware") effective = VmwareCredentialLoadEffective, globalFn = VmwareCredentialLoadGlobal;
  if (!effective) return 0;
  UserCredential c;
  if (global) {
    if (globalFn(db, &c) < 0) return -1;
    c.found = !c.user.empty();
    c.fromGlobal = true;
  } else if (effective(db, did, &c) < 0) {
    return -1;
  }
  out->found = c.found;
  out->fromGlobal = c.fromGlobal;
  if (c.found)
    out->details = {{"User", c.user},
                    {kind == "ssh" ? "Password or key passphrase" : "Password", SetOrNot(c.password)}};
  return 0;
}

int LoadApi(CDBU* db, const std::string& kind, int64_t did, bool global, Loaded* out) {
  ApiCredential c;
  if (global) {
    if (ApiCredentialLoadGlobal(db, kind.c_str(), &c) < 0) return -1;
    c.found = !c.key.empty();
    c.fromGlobal = true;
  } else if (ApiCredentialLoadEffective(db, kind.c_str(), did, &c) < 0) {
    return -1;
  }
  out->found = c.found;
  out->fromGlobal = c.fromGlobal;
  if (!c.found) return 0;
  auto meta = [&](const char* key) { return JsonFieldGet(c.meta, key, ""); };
  if (kind == "aws") {
    out->details = {{"Access key ID", c.key}, {"Region", meta("region")}, {"Secret access key", SetOrNot(c.secret)}};
  } else if (kind == "azure") {
    out->details = {{"Client ID", c.key}, {"Tenant", meta("tenant")}, {"Client secret", SetOrNot(c.secret)}};
  } else if (kind == "gcp") {
    out->details = {{"Client email", c.key}, {"Project", meta("project")}, {"Private key", SetOrNot(c.secret)}};
  } else if (kind == "ipmi") {
    out->details = {{"User", c.key}, {"Password", SetOrNot(c.secret)}};
  } else {
    std::string scheme = meta("kind");
    if (scheme.empty()) scheme = "bearer";
    out->details = {{"Scheme", scheme}, {"Login", "set (not shown)"}, {"Password or token", SetOrNot(c.secret)}};
  }
  return 0;
}

void AppendText(std::string* out, const char* key, const std::string& value) {
  *out += ",\"";
  *out += key;
  *out += "\":\"";
  JsonEscapeAppend(out, value);
  *out += '"';
}

}  // namespace

std::string CredentialKindOf(std::string_view method) {
  for (const KindLabel& k : kKinds)
    if (method == k.kind) return k.kind;
  return std::string();
}

std::string CredentialKindLabel(std::string_view kind) {
  for (const KindLabel& k : kKinds)
    if (kind == k.kind) return k.label;
  return std::string();
}

std::string MethodNameFromCatalog(CDBU* db, const std::string& method) {
  if (!IsMethodCode(method)) return method;
  std::string stored;
  if (db && CDBU::SelectFirstText(db, "SELECT COALESCE(mname,'') FROM nrvn_s_collection_method WHERE code='" +
                                          method + "'", &stored) <= 0)
    stored.clear();
  return MethodDisplayName(method, stored);
}

std::string CredentialSourceText(std::string_view kindOrMethod, bool found, bool fromGlobal, bool globalScope,
                                 std::string_view methodName) {
  const std::string kind = CredentialKindOf(kindOrMethod);
  const std::string label = CredentialKindLabel(kind);
  if (kind.empty())
    return "no stored credential: " + std::string(methodName) +
           " sensors use none, or carry their login in the sensor's own settings";
  if (kind == "snmp") return SnmpCredentialSourceText(found, fromGlobal, globalScope);
  if (found) return fromGlobal ? "the global " + label + " credential" : "this device's own " + label + " credential";
  if (kind == "wmi")
    return globalScope ? "no global WMI credential is set: WMI connects as the Norvane service account"
                       : "no WMI credential: WMI connects as the Norvane service account";
  if (globalScope) return "no global " + label + " credential is set, so the test cannot sign in";
  return "no " + label + " credential: none is set for this device or as a global default, so the test cannot sign in";
}

std::string UpperAsciiCopy(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return out;
}

void FiveStringRecordAssign(FiveStringRecord* target, const FiveStringRecord& source) {
  if (!target) return;
  target->user = source.user;
  target->auth = source.auth;
  target->authPass = source.authPass;
  target->priv = source.priv;
  target->privPass = source.privPass;
}

int EffectiveCredentialsJson(CDBU* db, const std::string& method, int64_t did, bool globalScope, std::string* out) {
  if (!out) return -1;
  if (!db) {
    *out =
        "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"The request was incomplete: reload the page and try "
        "again.\"}";
    return -1;
  }
  const bool global = globalScope || did <= 0;
  const std::string kind = CredentialKindOf(method);
  const std::string label = CredentialKindLabel(kind);
  const std::string methodName = MethodNameFromCatalog(db, method);
  std::string address;
  if (did > 0) DevicePrimaryAddress(db, did, &address);

  Loaded loaded;
  int rc = 0;
  if (kind == "snmp")
    rc = LoadSnmp(db, did, global, &loaded);
  else if (kind == "wmi" || kind == "sql" || kind == "ssh" || kind == "vmware")
    rc = LoadUser(db, kind, did, global, &loaded);
  else if (!kind.empty())
    rc = LoadApi(db, kind, did, global, &loaded);
  if (rc < 0) {
    *out =
        "{\"ok\":false,\"error\":\"cred_unreadable\",\"message\":\"The credential this test would use could not be "
        "read from the database. Try again.\"}";
    return -1;
  }
  Details details = loaded.details;
  if (!address.empty()) details.emplace_back(kind == "vmware" ? "vCenter" : kind == "sql" ? "Server" : "Host", address);

  const std::string source = kind.empty() || !loaded.found ? "none" : loaded.fromGlobal ? "global" : "device";
  const std::string sentence = CredentialSourceText(method, loaded.found, loaded.fromGlobal, global, methodName);
  std::string testedWith;
  if (source == "device" || source == "global")
    testedWith = sentence;
  else if (kind.empty())
    testedWith = "no stored credential";
  else
    testedWith = (global ? "no global " : "no ") + label + " credential";
  std::string summary = "This test will use: " + sentence;
  for (size_t i = 0; i < details.size(); ++i) {
    summary += i == 0 ? " \u2014 " : "; ";
    summary += details[i].first + ": " + (details[i].second.empty() ? std::string("(none)") : details[i].second);
  }
  summary += ".";

  std::string& o = *out;
  o = "{\"ok\":true,\"did\":" + std::to_string(did > 0 ? did : 0);
  AppendText(&o, "method", method);
  AppendText(&o, "method_name", methodName);
  o += ",\"store\":\"" + kind + "\"";
  o += global ? ",\"scope\":\"global\"" : ",\"scope\":\"device\"";
  AppendText(&o, "source", source);
  AppendText(&o, "source_text", sentence);
  AppendText(&o, "tested_with", testedWith);
  AppendText(&o, "address", address);
  o += ",\"details\":[";
  for (size_t i = 0; i < details.size(); ++i) {
    if (i) o += ',';
    o += "[\"";
    JsonEscapeAppend(&o, details[i].first);
    o += "\",\"";
    JsonEscapeAppend(&o, details[i].second);
    o += "\"]";
  }
  o += ']';
  AppendText(&o, "summary", summary);
  if (!global && did > 0) {
    DeviceSensorContext context;
    LoadDeviceProbeFacts(db, &context, did);
    AppendText(&o, "remote_probe", context.remote_probe_label);
    if (kind == "wmi" && loaded.found && IsLocalHost(address)) o += ",\"wmi_local\":true";
  }
  o += '}';
  return 0;
}
