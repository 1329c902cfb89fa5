// The discovery run and options handlers.
#include "pages/settings/discovery_run_api.h"

#include "pages/settings/discovery_start_form.h"

#include <cstring>

#include "discovery/discovery_progress.h"
#include "platform/net/packet_capture.h"
#include "inventory/credentials/snmp_credential.h"
#include "inventory/credentials/user_credential.h"
#include "pages/frame/form_read.h"
#include "poll/engine/local_probe.h"
#include "service/config/sealed_value.h"
#include "service/text/json_text.h"
#include "service/log/log.h"
#include "storage/audit_log_write.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/query_scalar.h"
#include "storage/discovery_settings.h"
#include "web/access/accounts/tiers.h"
#include "web/server/web_request.h"
#include "web/server/db_read_failure.h"

namespace {

constexpr int kListUnitsMax = 2048;
// "credentials, TLS, API tokens"
constexpr int kPermissionCredentials = 12;
constexpr const char kLastRunKey[] = "disc_last_run_start";
constexpr const char kWmiNotSaved[] =
    ",\"wmi_not_saved\":\"cred_unreadable\",\"wmi_message\":\"The Windows (WMI) account was not updated: its "
    "stored password could not be read.\"";
constexpr const char kCredNotSaved[] =
    ",\"cred_not_saved\":\"requires_senior\",\"cred_message\":\"The SNMP community and the Windows account were "
    "not saved: storing credentials needs a senior administrator.\"";
constexpr const char kOptionsNotStored[] =
    ",\"saved\":false,\"message\":\"The discovery options could not be stored in the database: this sweep uses "
    "them, but the service will not remember them after a restart.\"";

int Send(CWebRequest* request, const std::string& body) {
  return request->SendJson(body.data(), static_cast<int>(body.size()));
}

std::string Refusal(const char* code) {
  const std::string error = code;
  const char* sentence = error == "no_probe"  ? "Discovery is not running on this server yet: try again in a minute."
                         : error == "bad_did" ? "No device was named: the request has no device id."
                                              : nullptr;
  std::string out = "{\"ok\":false,\"error\":\"" + error + "\"";
  if (sentence) out += std::string(",\"message\":\"") + sentence + "\"";
  return out + "}";
}

void AppendList(std::string* out, const std::vector<std::string>& items) {
  out->push_back('[');
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out->push_back(',');
    out->push_back('"');
    JsonEscapeAppend(out, items[i]);
    out->push_back('"');
  }
  out->push_back(']');
}

const char* Flag(bool b) { return b ? "true" : "false"; }

// The lists stored and handed to the probe; false when a store failed.
bool ApplyLists(const nv_discovery_api_t& api, const std::vector<std::string>& scopes,
                const std::vector<std::string>& methods) {
  bool stored = true;
  if (api.db) {
    stored = AppStateSetText("disc_scopes", api.db, JoinWithSpaces(scopes)) == 0 &&
             AppStateSetText("disc_methods", api.db, JoinWithSpaces(methods)) == 0;
    if (!stored) {
      LogPrintf("[probe] ERROR: discovery options NOT stored in the database (the running service uses them "
                "until it stops)\n");
    }
  }
  api.probe->SetDiscoveryScopes(scopes);
  api.probe->SetDiscoveryMethods(methods);
  LogPrintf("[probe] discovery options updated by operator: %d scope(s), %d method(s)\n",
            static_cast<int>(scopes.size()), static_cast<int>(methods.size()));
  return stored;
}

void SaveCommunity(const nv_discovery_api_t& api, const std::string& community) {
  if (SnmpV2cCommunitySaveGlobal(api.db, community) == 0) {
    LogPrintf("[probe] global SNMP community updated by operator (discovery options)\n");
  } else {
    LogPrintf("[probe] ERROR: global SNMP community NOT updated (discovery options): it could not be stored -- "
              "see the [data] credential key lines at start-up\n");
  }
}

// false only when the stored password could not be read to keep it.
bool SaveWindowsAccount(const nv_discovery_api_t& api, const std::string& user, const std::string& password) {
  UserCredential cred;
  cred.user = user;
  // The form has no certificate box: the stored account's switch is kept.
  UserCredential stored;
  const bool loaded = WmiCredentialLoadGlobal(api.db, &stored) == 0;
  if (loaded) cred.tlsVerify = stored.tlsVerify;
  if (password.empty()) {
    if (!loaded) {
      LogPrintf("[probe] ERROR: global Windows (WMI) account NOT updated (discovery options): the stored password "
                "could not be read, so the blank field could not keep it -- nothing changed\n");
      return false;
    }
    cred.password = stored.password;
  } else {
    cred.password = password;
  }
  if (WmiCredentialSaveGlobal(api.db, cred) == 0) {
    LogPrintf("[probe] global Windows (WMI) account updated by operator (discovery options)\n");
  } else {
    LogPrintf("[probe] ERROR: global Windows (WMI) account NOT updated (discovery options): it could not be "
              "stored -- see the [data] credential key lines at start-up\n");
  }
  return true;
}

}  // namespace

int HandleDiscoveryStart(CWebRequest* request, const nv_discovery_api_t& api) {
  if (!api.probe) return Send(request, Refusal("no_probe"));
  if (request->ReadFormRefused()) return 0;
  const std::string scopesText = GetFormFieldString(request, "scopes");
  const std::string methodsText = GetFormFieldString(request, "methods");
  bool optionsStored = true;
  if (!scopesText.empty() || !methodsText.empty()) {
    nv_discovery_lists_t lists;
    std::string refusal;
    if (!ParseDiscoveryStartLists(scopesText, methodsText, &lists, &refusal)) return Send(request, refusal);
    if (lists.scopes.empty()) lists.scopes = api.probe->GetDiscoveryScopes();
    if (lists.methods.empty()) lists.methods = api.probe->GetDiscoveryMethods();
    // A list kept from the probe was checked when it was set; the limits
    // still hold for the pair as stored.
    if (!SettingListFitsLimit(lists.scopes)) return Send(request, TooLongJson("list of network ranges", kListUnitsMax));
    if (!SettingListFitsLimit(lists.methods)) {
      return Send(request, TooLongJson("list of discovery methods", kListUnitsMax));
    }
    optionsStored = ApplyLists(api, lists.scopes, lists.methods);
  }

  const std::string community = GetFormFieldString(request, "snmp_community");
  const std::string wmiUser = GetFormFieldString(request, "wmi_user");
  const std::string wmiPassword = GetFormFieldString(request, "wmi_password");
  const bool credentialsSent = !community.empty() || !wmiUser.empty() || !wmiPassword.empty();
  const bool mayStoreCredentials = IsPermitted(api.tier, kPermissionCredentials);
  bool wmiSaved = true;
  if (credentialsSent && !mayStoreCredentials) {
    LogPrintf("[probe] discovery options: the credentials sent were NOT stored (the caller's tier may not "
              "change credentials)\n");
  } else {
    if (!community.empty()) SaveCommunity(api, community);
    if (!wmiUser.empty()) wmiSaved = SaveWindowsAccount(api, wmiUser, wmiPassword);
  }
  const bool credNotSaved = credentialsSent && !mayStoreCredentials;

  int64_t previous = 0;
  const int previousRead = ReadLastDiscoveryRunStart(api.db, &previous);
  WriteLastDiscoveryRunStart(api.db, api.now);
  api.probe->SetAutoSweepArmed(true);
  const bool started = api.probe->RequestSweep();

  std::string detail = started ? "started a discovery sweep" : "saved the discovery options; a sweep was already running";
  if (!wmiSaved) detail += "; the Windows (WMI) account was NOT updated (its stored password could not be read)";
  if (credNotSaved) detail += "; the credentials sent were NOT stored (a senior administrator stores credentials)";
  std::string tail;
  if (!wmiSaved) tail += kWmiNotSaved;
  if (credNotSaved) tail += kCredNotSaved;
  if (!optionsStored) tail += kOptionsNotStored;
  if (started) {
    AuditLogWrite(api.db, "discovery.run", api.uid, "discovery", "", detail, api.now);
    return Send(request, std::string("{\"ok\":true,\"packet_capture\":") + Flag(PcapAvailable()) + tail + "}");
  }
  if (previousRead != -1) WriteLastDiscoveryRunStart(api.db, previousRead == 1 ? previous : 0);
  AuditLogWrite(api.db, "discovery.run", api.uid, "discovery", "", detail, api.now);
  return Send(request, "{\"ok\":false,\"error\":\"sweep_running\"" + tail + "}");
}

int HandleDiscoveryOptions(CWebRequest* request, const nv_discovery_api_t& api) {
  if (!api.probe) return Send(request, Refusal("no_probe"));
  std::string community;
  UserCredential wmi;
  // Credentials not read are never "none stored".
  if (SnmpV2cCommunityLoadGlobal(api.db, &community) != 0 || WmiCredentialLoadGlobal(api.db, &wmi) != 0) {
    WipeString(&community);
    return SendDbReadFailure(request, api.db);
  }
  std::string out = "{\"ok\":true,\"scopes\":";
  AppendList(&out, api.probe->GetDiscoveryScopes());
  out += ",\"methods\":";
  AppendList(&out, api.probe->GetDiscoveryMethods());
  out += ",\"has_snmp_community\":";
  out += Flag(!community.empty());
  // The community the local probe asks a device with no credential of its own.
  const std::string fallback = api.probe->SnmpCommunity().empty() ? std::string("public") : api.probe->SnmpCommunity();
  out += ",\"default_community\":\"";
  JsonEscapeAppend(&out, fallback);
  out += "\",\"wmi_user\":\"";
  JsonEscapeAppend(&out, wmi.user);
  out += "\",\"has_wmi_password\":";
  out += Flag(!wmi.password.empty());
  out += ",\"may_store_credentials\":";
  out += Flag(IsPermitted(api.tier, kPermissionCredentials));
  out += ",\"packet_capture\":";
  out += Flag(PcapAvailable());
  out += "}";
  return Send(request, out);
}

int HandleDiscoveryStatus(CWebRequest* request, const nv_discovery_api_t& api) {
  const DiscoveryProgress p = DiscoveryProgressSnapshot();
  // The count is the only figure here the database gives: not read, it is
  // null, never 0.
  const int64_t devices =
      QueryScalarInt64(api.db, "SELECT COUNT(*) FROM nrvn_s_device WHERE COALESCE(guid,'') NOT LIKE 'norvane-%'");
  const int64_t elapsed = p.running ? api.now - p.started_at : 0;
  std::string out = "{\"running\":";
  out += Flag(p.running);
  out += ",\"phase\":\"";
  JsonEscapeAppend(&out, p.running ? p.phase : std::string());
  out += "\",\"elapsed_s\":" + std::to_string(elapsed > 0 ? elapsed : 0);
  out += ",\"last_done_at\":" + std::to_string(p.last_finish);
  out += ",\"last_found\":" + std::to_string(p.last_hosts);
  out += ",\"last_filtered\":" + std::to_string(p.last_filtered);
  out += ",\"last_filtered_why\":\"";
  JsonEscapeAppend(&out, p.last_filtered_why);
  out += "\"";
  out += ",\"runs_completed\":" + std::to_string(p.completed_runs);
  out += ",\"device_count\":" + (devices < 0 ? std::string("null") : std::to_string(devices));
  out += ",\"packet_capture\":";
  out += Flag(PcapAvailable());
  out += "}";
  return Send(request, out);
}

int HandleVcenterEnumerate(CWebRequest* request, const nv_discovery_api_t& api) {
  if (!api.probe) return Send(request, Refusal("no_probe"));
  if (request->ReadFormRefused()) return 0;
  std::string field = GetFormFieldString(request, "did");
  if (field.size() > 46) field.resize(46);
  const int64_t did = ParseDecimalInt64(field);
  if (did <= 0) return Send(request, Refusal("bad_did"));
  bool alreadyRunning = false;
  if (!api.probe->StartVcenterInventory(api.db, did, &alreadyRunning)) {
    return Send(request, alreadyRunning
                             ? WriteFailureJson("already_running", "No enumeration was started: one of this vCenter "
                                                                   "is running already. Its result comes in the log.")
                             : WriteFailureJson("enumerate_failed", "No enumeration was started: the service is "
                                                                    "stopping, or no thread could be started for it."));
  }
  AuditLogWrite(api.db, "discovery.run", api.uid, "device", std::to_string(did),
                "started a vCenter inventory enumeration", api.now);
  return Send(request, "{\"ok\":true,\"started\":true}");
}

int ReadLastDiscoveryRunStart(CDBU* db, int64_t* out) {
  if (out) *out = 0;
  if (!db) return -1;
  std::string text;
  const int rc = CDBU::SelectFirstText(db, std::string("SELECT v FROM nrvn_s_appstate WHERE k='") + kLastRunKey + "'",
                                       &text);
  if (rc < 0) return -1;
  if (rc == 0 || text.empty()) return 0;
  if (out) *out = ParseDecimalInt64(text);
  return 1;
}

int64_t LastDiscoveryRunStart(CDBU* db) {
  int64_t value = 0;
  return ReadLastDiscoveryRunStart(db, &value) == 1 ? value : 0;
}

int WriteLastDiscoveryRunStart(CDBU* db, int64_t value) {
  if (!db) return 1;
  return AppStateSetText(kLastRunKey, db, std::to_string(value));
}
