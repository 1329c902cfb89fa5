// The flow collection settings' read and save replies, and the controller's
// two handlers around them.
#include "pages/flows/flow_settings_api.h"

#include <cstdlib>

#include "flows/flow_port_clash.h"
#include "flows/flow_store.h"
#include "pages/flows/flow_app_rules.h"
#include "pages/flows/flow_reply_helpers.h"
#include "pages/flows/flows_controller.h"
#include "pages/frame/form_read.h"
#include "pages/frame/page_routines.h"
#include "service/text/json_text.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_sequence_hold.h"
#include "telemetry/listener_registry.h"
#include "web/server/request_timing.h"
#include "web/server/web_request.h"

namespace {

constexpr char kReadFailed[] =
    "{\"ok\":false,\"error\":\"read_failed\",\"message\":\"The flow collection settings could not be read. Reload the "
    "page before saving.\"}";
constexpr char kProbes[] =
    "SELECT pbid, pbname, COALESCE(flow_nf_port,2055), COALESCE(flow_sf_port,6343) FROM nrvn_s_probe WHERE "
    "is_local=0 AND COALESCE(flow_enable,0)=1 ORDER BY pbid";
constexpr int32_t kRestartBits = 0x07;  // the ports and the bind address
constexpr int32_t kAtOnceBits = 0xf8;

void ClearProbeRows(void* user) { static_cast<std::vector<FlowProbePortsRow>*>(user)->clear(); }

const char* Bool(bool v) { return v ? "true" : "false"; }

// The file's key and value of setting i for the drift list; null key for
// the settings the file does not have.
const char* CnfKey(int index) {
  switch (index) {
    case 0: return "flowlistenport";
    case 1: return "sflowlistenport";
    case 3: return "flowtopn";
    case 4: return "flowretentiondays";
    case 5: return "flowadvertiseaddr";
    default: return nullptr;
  }
}

std::string CnfText(const FlowSettingsFallback& cnf, int index) {
  switch (index) {
    case 0: return std::to_string(cnf.nf_port);
    case 1: return std::to_string(cnf.sf_port);
    case 3: return std::to_string(cnf.topn);
    case 4: return std::to_string(cnf.retention_days);
    case 5: return cnf.advertise;
    default: return std::string();
  }
}

bool NeedsRestart(const FlowSettings& s, const FlowListenerConfig& config) {
  return static_cast<int64_t>(s.nf_port) != config.nf_port || static_cast<int64_t>(s.sf_port) != config.sf_port ||
         s.bind != config.bind;
}

}  // namespace

int ReadFlowProbePortsRow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 4) return 0;
  FlowProbePortsRow r;
  r.pbid = CDBU::ColumnInt64(row, 0);
  r.name = CDBU::ColumnText(row, lengths, 1);
  r.nf_port = static_cast<int32_t>(CDBU::ColumnInt64(row, 2));
  r.sf_port = static_cast<int32_t>(CDBU::ColumnInt64(row, 3));
  static_cast<std::vector<FlowProbePortsRow>*>(user)->push_back(std::move(r));
  return 0;
}

std::string FlowSettingJsonValue(const FlowSettings& settings, int index) {
  if (index == 2 || index == 5) return JsonQuote(FlowSettingText(settings, index));
  return FlowSettingText(settings, index);
}

std::string FlowListenerLiveJson(const std::vector<ListenerEntry>& entries, const std::string& name, int32_t port) {
  const ListenerEntry* entry = nullptr;
  if (port > 0) {
    for (const ListenerEntry& e : entries) {
      if (e.key == name) {
        entry = &e;
        break;
      }
    }
  }
  return JsonQuote(name) + ":{\"port\":" + std::to_string(port) +
         ",\"bound\":" + std::to_string(entry ? entry->state : -1) +
         ",\"since\":" + std::to_string(entry ? entry->time : 0) +
         ",\"detail\":" + JsonQuote(entry ? entry->detail : std::string()) + "}";
}

std::string FlowSettingKeysJson(int32_t mask) {
  std::string out = "[";
  for (int i = 0; i < kFlowSettingCount; ++i) {
    if ((mask & (1 << i)) == 0) continue;
    if (out.size() > 1) out += ",";
    out += "\"" + std::string(FlowSettingKey(i)) + "\"";
  }
  return out + "]";
}

void FlowSettingsJson(std::string* reply, CDBU* db, FlowStore* store, const FlowListenerConfig& config) {
  FlowSettings s;
  FlowSettingSources sources;
  std::string reason;
  if (LoadFlowSettings(db, config.cnf, &s, &sources, &reason) < 0) {
    *reply = kReadFailed;
    return;
  }
  std::string& out = *reply;
  out = "{\"ok\":true,\"values\":{";
  for (int i = 0; i < kFlowSettingCount; ++i)
    out += std::string(i ? "," : "") + "\"" + FlowSettingKey(i) + "\":" + FlowSettingJsonValue(s, i);
  out += "},\"sources\":{";
  for (int i = 0; i < kFlowSettingCount; ++i)
    out += std::string(i ? "," : "") + "\"" + FlowSettingKey(i) + "\":" + JsonQuote(sources.label[i]);
  std::vector<ListenerEntry> running;
  ListRunningListeners(&running);
  out += "},\"live\":{" + FlowListenerLiveJson(running, "netflow", config.nf_port) + "," +
         FlowListenerLiveJson(running, "sflow", config.sf_port) + "}";
  out += ",\"running\":{\"nf_port\":" + std::to_string(config.nf_port) + ",\"sf_port\":" +
         std::to_string(config.sf_port) + ",\"bind\":" + JsonQuote(config.bind) + "}";
  out += std::string(",\"restart_needed\":") + Bool(NeedsRestart(s, config));
  out += ",\"cnf_drift\":[";
  bool first = true;
  for (int i = 0; i < kFlowSettingCount; ++i) {
    const char* cnfKey = CnfKey(i);
    if (cnfKey == nullptr || (s.stored_mask & (1 << i)) == 0 || (config.cnf.present_mask & (1 << i)) == 0) continue;
    const std::string fileText = CnfText(config.cnf, i);
    if (fileText == FlowSettingText(s, i)) continue;
    out += std::string(first ? "" : ",") + "{\"key\":\"" + FlowSettingKey(i) + "\",\"cnf_key\":\"" + cnfKey +
           "\",\"cnf\":" + JsonQuote(fileText) + ",\"node\":" + JsonQuote(config.host_name) + "}";
    first = false;
  }
  std::vector<FlowProbePortsRow> probes;
  const bool probesFailed = db == nullptr || CDBU::SelectWithRetry(db, kProbes, static_cast<int32_t>(sizeof kProbes - 1),
                                                                   ReadFlowProbePortsRow, &probes, ClearProbeRows) < 0;
  if (probesFailed) probes.clear();
  out += "],\"probes\":[";
  for (size_t i = 0; i < probes.size(); ++i)
    out += std::string(i ? "," : "") + "{\"pbid\":" + std::to_string(probes[i].pbid) +
           ",\"name\":" + JsonQuote(probes[i].name) + ",\"nf_port\":" + std::to_string(probes[i].nf_port) +
           ",\"sf_port\":" + std::to_string(probes[i].sf_port) + "}";
  const int64_t bytes = store ? store->FileBytes() : 0;
  const uint32_t effective = s.EffectiveHourlyDays();
  const uint32_t hourlyAsked = s.hourly_days ? s.hourly_days : 90;
  out += std::string("],\"probes_failed\":") + Bool(probesFailed) +
         ",\"store_mb\":" + std::to_string((bytes + 524288) / 1048576) +
         ",\"hourly_in_force_days\":" + std::to_string(effective) + ",\"hourly_clamped\":" +
         Bool(hourlyAsked < effective) + ",\"store_max_mb\":" + std::to_string(s.store_max_mb ? s.store_max_mb : 2048) +
         "}";
}

void SaveFlowSettingsFromForm(std::string* reply, CDBU* db, FlowStore* store, const FlowListenerConfig& config,
                              const std::vector<std::pair<std::string, std::string>>& posted, int64_t uid,
                              const std::string& actor, int64_t now, std::string* exportTarget,
                              int32_t* exportTargetSet) {
  for (const auto& [key, value] : posted) {
    std::string message;
    if (ValidateFlowSetting(FlowSettingKeyIndex(key), value, &message) != 0) {
      *reply = "{\"ok\":false,\"error\":\"bad_value\",\"field\":" + JsonQuote(key) + ",\"message\":" +
               JsonQuote(message) + "}";
      return;
    }
  }
  FlowSettings loaded;
  std::string reason;
  if (LoadFlowSettings(db, config.cnf, &loaded, nullptr, &reason) < 0) {
    *reply = kReadFailed;
    return;
  }
  FlowSettings after = loaded;
  for (const auto& [key, value] : posted) ApplyFlowSetting(&after, FlowSettingKeyIndex(key), value);
  int clashField = 0;
  std::string advice;
  const std::string clash = FlowPortClash(after.nf_port, after.sf_port, config.other_udp, &clashField, &advice);
  if (!clash.empty()) {
    // the two flow ports alike: the one this save changed is named
    if (clashField == 1 && after.sf_port == loaded.sf_port && after.nf_port != loaded.nf_port) clashField = 0;
    *reply = "{\"ok\":false,\"error\":\"bad_value\",\"field\":" + JsonQuote(FlowSettingKey(clashField)) +
             ",\"message\":" + JsonQuote(clash + " " + advice) + "}";
    return;
  }
  int32_t changed = 0;
  for (int i = 0; i < kFlowSettingCount; ++i)
    if (FlowSettingText(after, i) != FlowSettingText(loaded, i)) changed |= 1 << i;
  CDBU::ClearLostOnThisThread(db);
  const std::string author = "console user '" + (actor.empty() ? std::string("operator") : actor) + "'";
  if (SaveFlowSettings(db, loaded, after, author, now, &reason, uid) != 0) {
    const bool lost = db != nullptr && CDBU::LostOnThisThread(db) != 0;
    FlowErrorJson(reply, "save_failed", DbFailureSentence("Nothing was saved: ", reason, lost) + ".");
    return;
  }
  if (store) {
    store->SetTopTalkersPerMinute(static_cast<int>(after.topn));
    store->SetRetentionDays(static_cast<int>(after.retention_days));
    store->SetSizeCeilingMb(static_cast<int>(after.store_max_mb));
    store->SetHourlyDays(static_cast<int>(after.EffectiveHourlyDays()));
  }
  *exportTarget = after.advertise.empty() ? config.export_target : after.advertise;
  *exportTargetSet = after.advertise.empty() ? 0 : 1;
  *reply = "{\"ok\":true,\"changed\":" + FlowSettingKeysJson(changed) +
           ",\"applied\":" + FlowSettingKeysJson(changed & kAtOnceBits) +
           ",\"restart_needed\":" + Bool(NeedsRestart(after, config)) + "}";
}

int CWGUIModelViewControllerNV_Flows::GetFlowSettings(CWebRequest* request) {
  const FlowListenerConfig config = ListenerConfig();
  CDBU* db = Database();
  std::string reply;
  {
    CDBUSequenceHold hold(db);
    FlowSettingsJson(&reply, db, store_, config);
  }
  const std::string apps = QueryParamString(request, "apps");
  if (!apps.empty() && strtoll(apps.c_str(), nullptr, 10) != 0 && reply.rfind("{\"ok\":true,", 0) == 0 &&
      !reply.empty() && reply.back() == '}')
    reply.insert(reply.size() - 1, FlowAppRulesJson(db));
  return request->SendJson(reply.data(), static_cast<int>(reply.size()));
}

int CWGUIModelViewControllerNV_Flows::PostFlowSettingsSave(CWebRequest* request, int64_t uid) {
  if (request->ReadFormRefused()) return 0;
  std::vector<std::pair<std::string, std::string>> posted;
  for (int i = 0; i < kFlowSettingCount; ++i) {
    const char* key = FlowSettingKey(i);
    if (request->FindFormField(key, false, nullptr) != nullptr) posted.emplace_back(key, GetFormFieldString(request, key));
  }
  const FlowListenerConfig config = ListenerConfig();
  CDBU* db = Database();
  std::string reply;
  const std::string marker(1, '\x01');
  std::string exportTarget = marker;
  int32_t exportTargetSet = 1;
  {
    CDBUSequenceHold hold(db);
    const std::string actor = ConsoleUserName(db, uid);
    SaveFlowSettingsFromForm(&reply, db, store_, config, posted, uid, actor, Now(), &exportTarget, &exportTargetSet);
  }
  if (exportTarget != marker) SetExportTarget(exportTarget, exportTargetSet);
  return request->SendJson(reply.data(), static_cast<int>(reply.size()));
}
