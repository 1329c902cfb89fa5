// The probe management actions behind the probes card: minting an
// enrolment token, pushing a plan, enabling, pausing, auto-update,
// deletion, discovery scopes and site-local flow settings. Each validates
// its fields, writes through the registry, bumps the probe's plan where a
// connected probe must learn of the change, writes one audit row and
// answers JSON. Disabling and deleting also end the probe's live session
// at once; deleting drops it from the ingest's guid cache.
#include <cstdio>
#include <string>
#include <vector>

#include "alerts/incidents/incident_store.h"
#include "discovery/engine/discovery_scope.h"
#include "pages/frame/form_read.h"
#include "pages/settings/probes/probe_forms.h"
#include "pages/settings/probes/probes_controller.h"
#include "probes/central/gateway/probe_gateway.h"
#include "probes/central/ingest/central_ingest.h"
#include "probes/central/registry/enroll_tokens.h"
#include "probes/central/registry/probe_registry.h"
#include "service/config/sealed_value.h"
#include "service/log/log.h"
#include "service/text/json_text.h"
#include "storage/audit_log_write.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/discovery_settings.h"
#include "web/server/request_timing.h"
#include "web/server/web_request.h"
#include "web/server/db_read_failure.h"

namespace {

constexpr char kNotInitialized[] = "{\"ok\":false,\"error\":\"probe subsystem not initialized\"}";
constexpr char kUnknownProbe[] = "{\"ok\":false,\"error\":\"unknown probe\"}";
constexpr char kBadProbe[] = "{\"ok\":false,\"error\":\"bad probe\"}";
constexpr char kBadScope[] = "{\"ok\":false,\"error\":\"bad scope\"}";
constexpr char kUnsweptScope[] = "not a network range the probe can sweep; the probe skips it";
constexpr char kOk[] = "{\"ok\":true}";

int Send(CWebRequest* request, const std::string& body) {
  return request->SendJson(body.data(), static_cast<int>(body.size()));
}

int64_t FormId(CWebRequest* request, const char* name) {
  std::string text = GetFormFieldString(request, name);
  if (text.size() > 64) text.resize(64);
  return ProbeFormInt64(text);
}

void Audit(const nv_probes_api_t& api, const char* action, const std::string& detail, int64_t at) {
  AuditLogWrite(api.db ? api.db : (api.registry ? api.registry->Database() : nullptr), action, api.uid, "setting",
                "probe", detail, at);
}

void AuditSave(const nv_probes_api_t& api, const std::string& detail) { Audit(api, "settings.save", detail, api.now); }

// The probe's guid, empty when it has none or the read fails.
std::string ProbeGuid(CDBU* db, int64_t pbid) {
  std::string guid;
  if (db && CDBU::SelectFirstText(db, "SELECT guid FROM nrvn_s_probe WHERE pbid=" + std::to_string(pbid), &guid) != 1) {
    guid.clear();
  }
  return guid;
}

int64_t FirstCount(CDBU* db, const std::string& sql) {
  int64_t n = 0;
  if (!db || CDBU::SelectFirstInt64(db, sql, &n) != 1) return 0;
  return n < 0 ? 0 : n;
}

// Ends the probe's live session: it is refused from then on by its row.
void EndLiveSession(const nv_probes_api_t& api, const std::string& guid, bool forget) {
  if (guid.empty()) return;
  if (api.gateway) {
    const int told = api.gateway->EndSession(guid.c_str(), forget ? "deleted" : "disabled");
    if (told > 0) LogPrintf("[probes] probe %s: its live session was ended from the console\n", guid.c_str());
  }
  if (forget && api.ingest) api.ingest->ForgetProbe(guid.c_str());
}

}  // namespace

int MintProbeToken(CWebRequest* request, const nv_probes_api_t& api) {
  if (!api.tokens) return Send(request, kNotInitialized);
  std::string secret;
  const int minted = api.tokens->MintEnrollToken(api.uid, api.now, &secret);
  if (minted == 2) {
    return Send(request, WriteFailureJson("could not mint a token", "No enrolment token was made: no random secret "
                                                                    "could be drawn for it. Try again."));
  }
  if (minted != 0 || secret.empty()) {
    return Send(request,
                DbWriteFailureJson("could not mint a token", api.tokens->Database(), "No enrolment token was made"));
  }
  // The row is found by the listing through its uid, time and entity.
  Audit(api, "settings.save", EnrollAuditDetail(2, ClientAddressText(request)), api.now);
  std::string out = "{\"ok\":true,\"expires_in\":86400,\"secret\":\"" + secret + "\"}";
  WipeString(&secret);
  const int rc = Send(request, out);
  WipeString(&out);
  return rc;
}

int PushProbeConfig(CWebRequest* request, const nv_probes_api_t& api) {
  if (request->ReadFormRefused()) return 0;
  if (!api.registry) return Send(request, kNotInitialized);
  const std::string text = GetFormFieldString(request, "pbid");
  const int64_t pbid = ProbeFormInt64(text.substr(0, 64));
  if (text.empty() || pbid < 1) return Send(request, kUnknownProbe);
  if (api.registry->BumpProbePlan(pbid) != 0) {
    return Send(request, DbWriteFailureJson("save_failed", api.registry->Database(), "No configuration was pushed"));
  }
  AuditSave(api, "pushed configuration to probe " + std::to_string(pbid));
  return Send(request, "{\"ok\":true,\"applies\":\"within ~20s on a connected probe\"}");
}

int SetProbeFlag(CWebRequest* request, const nv_probes_api_t& api, int which) {
  if (request->ReadFormRefused()) return 0;
  if (!api.registry) return Send(request, kNotInitialized);
  const int64_t pbid = FormId(request, "pbid");
  const bool on = ProbeFormFlag(GetFormFieldString(request, "on"), false);
  CDBU* db = api.registry->Database();
  if (pbid <= 1 || !db) return Send(request, kUnknownProbe);
  CDBUBindList values;
  std::string detail;
  if (which == 0) {
    values.AddText(on ? "enrolled" : "disabled");
    values.AddInt64(pbid);
    if (db->UpdatePrepared("UPDATE nrvn_s_probe SET status=? WHERE pbid=? AND is_local=0", -1, &values) < 0) {
      return Send(request, DbWriteFailureJson("save_failed", db, "Nothing was changed"));
    }
    detail = (on ? "enabled probe " : "disabled probe ") + std::to_string(pbid);
    if (!on) EndLiveSession(api, ProbeGuid(db, pbid), false);
  } else if (which == 1) {
    values.AddInt64(on ? 1 : 0);
    values.AddInt64(pbid);
    if (db->UpdatePrepared("UPDATE nrvn_s_probe SET paused=? WHERE pbid=?", -1, &values) < 0) {
      return Send(request, DbWriteFailureJson("save_failed", db, "Nothing was changed"));
    }
    if (api.registry->BumpProbePlan(pbid) != 0) {
      return Send(request, WriteFailureJson("save_failed", "The probe was marked, but its plan could not be marked for "
                                                           "sending: it takes the change with its next plan change. "
                                                           "Switch it again to send it now."));
    }
    detail = (on ? "paused probe " : "resumed probe ") + std::to_string(pbid);
  } else {
    values.AddInt64(on ? 1 : 0);
    values.AddInt64(pbid);
    if (db->UpdatePrepared("UPDATE nrvn_s_probe SET auto_update=? WHERE pbid=?", -1, &values) < 0) {
      return Send(request, DbWriteFailureJson("save_failed", db, "Nothing was changed"));
    }
    detail = (on ? "enabled auto-update on probe " : "disabled auto-update on probe ") + std::to_string(pbid);
  }
  AuditSave(api, detail);
  return Send(request, kOk);
}

int DeleteProbe(CWebRequest* request, const nv_probes_api_t& api) {
  if (request->ReadFormRefused()) return 0;
  if (!api.registry) return Send(request, kNotInitialized);
  const int64_t pbid = FormId(request, "pbid");
  CDBU* db = api.registry->Database();
  const std::string id = std::to_string(pbid);
  int64_t kept = 0;
  int64_t owned = 0;
  std::string guid;
  if (pbid > 1) {
    kept = FirstCount(db, "SELECT COUNT(*) FROM nrvn_s_device_parameter WHERE vantage_pbid=" + id +
                              " AND COALESCE(primary_dpid,0)<>0");
    owned = FirstCount(db, "SELECT COUNT(*) FROM nrvn_s_device WHERE monitored_by_probe_id=" + id);
    guid = ProbeGuid(db, pbid);
  }
  if (db) CDBU::ClearLostOnThisThread(db);
  if (pbid <= 1) return Send(request, kUnknownProbe);
  const int rc = api.registry->DeleteProbeRows(pbid);
  if (rc == -1) {
    return Send(request, "{\"ok\":false,\"error\":\"delete_failed\",\"message\":\"" +
                             DbFailureSentence("Nothing was deleted: ", "the database could not complete the delete",
                                               CDBU::LostOnThisThread(db) != 0) +
                             ".\"}");
  }
  if (rc != 0) return Send(request, kUnknownProbe);
  EndLiveSession(api, guid, true);
  std::string detail = "deleted probe " + id;
  if (kept > 0) detail += "; " + std::to_string(kept) + (kept == 1 ? " added vantage" : " added vantages") +
                          " of sensors kept, stopped";
  if (owned > 0) detail += "; " + std::to_string(owned) + " monitored device(s) left to reassign";
  Audit(api, "device.remove", detail, api.now);
  std::string message;
  if (kept > 0) {
    const int held = HoldAlertsWhere(api.db ? api.db : db, "dp.vantage_pbid = " + id, "probe " + id + " was deleted",
                                     api.now);
    if (held < 0) {
      LogPrintf("[db] probe %lld deleted: the open incidents of its kept places could not be marked held\n",
                static_cast<long long>(pbid));
    } else if (held > 0) {
      LogPrintf("[probe] probe %lld deleted: %d open incident(s) of its kept places held (reminders stop; close "
                "them by hand)\n",
                static_cast<long long>(pbid), held);
    }
    message = std::to_string(kept) + (kept == 1 ? " sensor was" : " sensors were") +
              " also monitored from this probe. Those added places are kept and stopped (not judged) until they are "
              "removed.";
  }
  if (owned > 0) {
    char buf[200];
    snprintf(buf, sizeof buf,
             "%lld device(s) were monitored by this probe: their sensors are not judged until you reassign them.",
             static_cast<long long>(owned));
    if (!message.empty()) message += " ";
    message += buf;
  }
  std::string out = "{\"ok\":true";
  if (kept > 0) out += ",\"vantages_kept\":" + std::to_string(kept);
  out += ",\"devices_owned\":" + std::to_string(owned);
  if (!message.empty()) out += ",\"message\":\"" + message + "\"";
  out += "}";
  return Send(request, out);
}

int ListProbeScopes(CWebRequest* request, const nv_probes_api_t& api) {
  if (!api.registry) return Send(request, kNotInitialized);
  const char* q = request->QueryVar("pbid");
  const int64_t pbid = q ? ProbeFormInt64(std::string(q).substr(0, 64)) : 0;
  std::vector<ProbeScopeRow> rows;
  if (pbid <= 1) return Send(request, kUnknownProbe);
  // The scopes not read are no unknown probe.
  if (api.registry->ReadProbeScopes(pbid, &rows) != 0) return SendDbReadFailure(request, api.registry->Database());
  std::string out = "{\"ok\":true,\"scopes\":[";
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) out += ",";
    out += "{\"scid\":" + std::to_string(rows[i].scid) + ",\"cidr\":\"" + ProbeScopeListText(rows[i].scope_value) + "\"";
    // A scope stored before scopes were checked that the probe's discovery
    // cannot expand: the probe skips it, and the card says so.
    if (!IsDiscoveryScope(rows[i].scope_value)) out += std::string(",\"problem\":\"") + kUnsweptScope + "\"";
    out += "}";
  }
  out += "]}";
  return Send(request, out);
}

int SetProbeFlowConfig(CWebRequest* request, const nv_probes_api_t& api) {
  if (request->Method() != 2) {
    static const char kPostRequired[] = "{\"ok\":false,\"error\":\"POST required\"}";
    return request->SendJsonStatus(kPostRequired, static_cast<int>(sizeof kPostRequired - 1), 405, nullptr);
  }
  if (request->ReadFormRefused()) return 0;
  const int64_t pbid = FormId(request, "pbid");
  if (pbid <= 1 || !api.registry) return Send(request, kBadProbe);
  ProbeFlowSettings stored;
  // The fields not posted keep what is stored: not read, nothing is saved
  // (the defaults would overwrite them).
  const int read = api.registry->ReadProbeFlowSettings(pbid, &stored);
  if (read == 1) {
    return Send(request, WriteFailureJson("read_failed", std::string("Nothing was saved: the probe's flow settings "
                                                                     "could not be read (") +
                                                             DbReadFailureReason(api.registry->Database()) +
                                                             "). Try again."));
  }
  if (read < 0) return Send(request, kBadProbe);
  ProbeFlowForm form;
  form.enable = GetFormFieldString(request, "enable");
  form.nfPort = GetFormFieldString(request, "nf_port").substr(0, 64);
  form.sfPort = GetFormFieldString(request, "sf_port").substr(0, 64);
  form.periodS = GetFormFieldString(request, "period_s").substr(0, 64);
  form.topN = GetFormFieldString(request, "topn").substr(0, 64);
  form.shipRaw = GetFormFieldString(request, "ship_raw");
  const ProbeFlowSettings s = ApplyProbeFlowForm(stored, form);
  if (s.enable && s.netflowPort == 0 && s.sflowPort == 0) {
    return Send(request, WriteFailureJson("enable needs at least one listener port",
                                          "Nothing was saved: flow collection needs a NetFlow or an sFlow port."));
  }
  CDBU* db = api.registry->Database();
  CDBUBindList values;
  for (int64_t v : {static_cast<int64_t>(s.enable ? 1 : 0), static_cast<int64_t>(s.netflowPort),
                    static_cast<int64_t>(s.sflowPort), static_cast<int64_t>(s.periodS), static_cast<int64_t>(s.topN),
                    static_cast<int64_t>(s.shipRaw ? 1 : 0), pbid}) {
    values.AddInt64(v);
  }
  if (!db ||
      db->UpdatePrepared("UPDATE nrvn_s_probe SET flow_enable=?, flow_nf_port=?, flow_sf_port=?, flow_period_s=?, "
                         "flow_topn=?, flow_ship_raw=? WHERE pbid=?",
                         -1, &values) < 0) {
    return Send(request, DbWriteFailureJson("save_failed", db, "Nothing was saved"));
  }
  if (api.registry->BumpProbePlan(pbid) != 0) {
    return Send(request, WriteFailureJson("save_failed", "The flow settings were saved, but the probe's plan could not "
                                                         "be marked for sending: it takes them with its next plan "
                                                         "change. Save again to send them now."));
  }
  AuditSave(api, std::string("flow collection ") + (s.enable ? "on" : "off") + " on probe " + std::to_string(pbid) +
                     " (netflow " + std::to_string(s.netflowPort) + ", sflow " + std::to_string(s.sflowPort) + ")");
  return Send(request, kOk);
}

int AddProbeScope(CWebRequest* request, const nv_probes_api_t& api) {
  if (request->ReadFormRefused()) return 0;
  const int64_t pbid = FormId(request, "pbid");
  const std::string text = TrimProbeScope(GetFormFieldString(request, "cidr"));
  if (ProbeScopeUnits(text) > 128) return Send(request, TooLongJson("scan range", 128));
  CDBU* db = api.registry ? api.registry->Database() : nullptr;
  if (db) CDBU::ClearLostOnThisThread(db);
  if (pbid <= 1 || text.empty()) return Send(request, kBadScope);
  // A scope is what the probe's discovery can sweep, by the rule of this
  // server's own discovery scopes.
  std::string scope;
  if (!NormalizeScopeCidr(text, &scope)) {
    std::string out = "{\"ok\":false,\"error\":\"bad scope\",\"message\":\"";
    JsonEscapeAppend(&out, "\u201c" + text + "\u201d is not a network range: give an IPv4 address or a range such as "
                           "10.20.0.0/24.");
    return Send(request, out + "\"}");
  }
  const std::string cut = DiscoveryScopeCutText(scope);
  if (!cut.empty()) {
    std::string out = "{\"ok\":false,\"error\":\"scope_too_large\",\"message\":\"";
    JsonEscapeAppend(&out, cut);
    return Send(request, out + "\"}");
  }
  if (!api.registry) return Send(request, kNotInitialized);
  const int rc = api.registry->InsertProbeScope(pbid, scope);
  if (rc == -1) {
    return Send(request, "{\"ok\":false,\"error\":\"save_failed\",\"message\":\"" +
                             DbFailureSentence("Nothing was added: ", "the database could not store the scan range",
                                               CDBU::LostOnThisThread(db) != 0) +
                             ".\"}");
  }
  if (rc != 0) return Send(request, kBadScope);
  AuditSave(api, "added scope " + scope + " to probe " + std::to_string(pbid));
  return Send(request, kOk);
}

int DeleteProbeScope(CWebRequest* request, const nv_probes_api_t& api) {
  if (request->ReadFormRefused()) return 0;
  const int64_t scid = FormId(request, "scid");
  CDBU* db = api.registry ? api.registry->Database() : nullptr;
  if (db) CDBU::ClearLostOnThisThread(db);
  if (scid < 1) return Send(request, kBadScope);
  if (!api.registry) return Send(request, kNotInitialized);
  const int rc = api.registry->RemoveProbeScope(scid);
  if (rc == -1) {
    return Send(request, "{\"ok\":false,\"error\":\"delete_failed\",\"message\":\"" +
                             DbFailureSentence("Nothing was deleted: ", "the database could not remove the scan range",
                                               CDBU::LostOnThisThread(db) != 0) +
                             ".\"}");
  }
  if (rc != 0) return Send(request, kBadScope);
  AuditSave(api, "deleted probe scope " + std::to_string(scid));
  return Send(request, kOk);
}
