// Interface scan, list and apply.
#include "pages/device/device_interfaces_api.h"

#include <atomic>
#include <set>
#include <vector>

#include "collect/settings/flat_json.h"
#include "collectors/mgmt/snmp/snmp_failure_diagnosis.h"
#include "inventory/catalog/operator_texts.h"
#include "inventory/credentials/api_credential.h"
#include "inventory/credentials/snmp_credential.h"
#include "pages/frame/form_read.h"
#include "pages/frame/handler_answers.h"
#include "pages/sensors/checks/credential_checks.h"
#include "probes/central/plans/plan_versions.h"
#include "protocols/snmp/interface_scan.h"
#include "service/text/json_text.h"
#include "storage/audit_log_write.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_sequence_hold.h"
#include "web/server/web_request.h"
#include "web/server/db_read_failure.h"

namespace {

constexpr int kTimeoutMs = 1500;
std::atomic<int> g_port{0};
int Port() { return g_port.load() > 0 ? g_port.load() : 161; }

struct InterfaceSensor {
  int64_t dpid = 0;
  int64_t pid = 0;
  std::string code;
  std::string override;
  std::string name;
};

int ReadInterfaceSensors(CDBU* db, int64_t did, std::vector<InterfaceSensor>* out) {
  const std::string sql =
      "SELECT dp.dpid, dp.pid, pd.code, COALESCE(dp.collection_config_override,''), COALESCE(pd.pname,'') FROM "
      "nrvn_s_device_parameter dp JOIN nrvn_s_parameter_def pd ON pd.pid=dp.pid WHERE dp.did=" +
      std::to_string(did) +
      " AND pd.code IN ('if_in_octets','if_out_octets','if_hc_in_octets','if_hc_out_octets','if_in_errors',"
      "'if_out_errors','if_oper_status','if_in_util','if_out_util')";
  return CDBU::SelectWithRetry(
      db, sql.data(), static_cast<int32_t>(sql.size()),
      [](void* user, void* row, const unsigned long* lengths, int columns) {
        if (columns < 5) return 0;
        InterfaceSensor s;
        s.dpid = CDBU::ColumnInt64(row, 0);
        s.pid = CDBU::ColumnInt64(row, 1);
        s.code = CDBU::ColumnText(row, lengths, 2);
        s.override = CDBU::ColumnText(row, lengths, 3);
        s.name = CDBU::ColumnText(row, lengths, 4);
        static_cast<std::vector<InterfaceSensor>*>(user)->push_back(std::move(s));
        return 0;
      },
      out, [](void* user) { static_cast<std::vector<InterfaceSensor>*>(user)->clear(); });
}

}  // namespace

void SetInterfaceScanPort(int port) { g_port = port; }


int HandleDeviceInterfaces(CWebRequest* request, CDBU* db, const std::string& defaultCommunity) {
  const char* v = request->QueryVar("did");
  const int64_t did = v ? ParseDecimalInt64(v) : 0;
  if (!db || did <= 0)
    return SendJsonString(request,
                          "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"The request was incomplete: reload the "
                          "page and try again.\"}");
  std::string address;
  if (DevicePrimaryAddress(db, did, &address) < 0) return SendDbReadFailure(request, db);
  if (address.empty())
    return SendJsonString(request,
                          "{\"ok\":false,\"error\":\"no_address\",\"message\":\"This device has no address to ask.\"}");
  SnmpCredential credential;
  if (SnmpCredentialLoadEffective(db, did, &credential) < 0)
    return SendJsonString(request,
                          "{\"ok\":false,\"error\":\"cred_unreadable\",\"message\":\"The credential this discovery "
                          "would use could not be read from the database, so nothing was asked. Try again.\"}");
  CredentialDiagnosis diagnosis;
  DiagnoseSnmpFailure(credential, address, defaultCommunity, kTimeoutMs, &diagnosis, Port());
  if (!diagnosis.ok) return SendJsonString(request, DiagnosisErrorJson(diagnosis));
  std::vector<InterfaceScanRow> rows;
  int n = 0;
  if (credential.found && credential.v3) {
    const SnmpUsmParams user = SnmpV3UserFromParams(credential.v3Params);
    n = ScanInterfaces(address, "", &user, kTimeoutMs, &rows, 0, nullptr, nullptr, Port());
  } else {
    const std::string community =
        credential.found && !credential.community.empty() ? credential.community : defaultCommunity;
    n = ScanInterfaces(address, community, nullptr, kTimeoutMs, &rows, 0, nullptr, nullptr, Port());
  }
  if (n < 0)
    return SendJsonString(request,
                          "{\"ok\":false,\"error\":\"no_response\",\"message\":\"The device gave no answer.\"}");
  StoreDeviceInterfaces(db, rows, did);
  std::string current;
  CDBU::SelectFirstText(db,
                        "SELECT " + CDBU::TopClause(db, 1) +
                            "COALESCE(dp.collection_config_override,'') FROM nrvn_s_device_parameter dp JOIN "
                            "nrvn_s_parameter_def pd ON pd.pid=dp.pid WHERE dp.did=" +
                            std::to_string(did) +
                            " AND pd.code IN ('if_in_util','if_in_octets','if_hc_in_octets') ORDER BY CASE pd.code "
                            "WHEN 'if_in_util' THEN 0 WHEN 'if_hc_in_octets' THEN 1 ELSE 2 END" +
                            CDBU::LimitClause(db, 1),
                        &current);
  const std::string instances = JsonFieldGet(current, "instances", "");
  const std::string list = "," + instances + ",";
  std::string body = "{\"ok\":true,\"source\":" + JsonQuote(diagnosis.source) +
                     ",\"selected_any\":" + (instances.empty() ? "false" : "true") + ",\"interfaces\":[";
  for (size_t i = 0; i < rows.size(); ++i) {
    const InterfaceScanRow& r = rows[i];
    const bool selected =
        !instances.empty() && list.find("," + std::to_string(r.if_index) + ",") != std::string::npos;
    if (i) body += ',';
    body += "{\"if_index\":" + std::to_string(r.if_index) + ",\"name\":" + JsonQuote(r.ifname) +
            ",\"alias\":" + JsonQuote(r.if_alias) + ",\"type\":" + JsonQuote(r.type) + ",\"admin\":" +
            JsonQuote(r.admin) + ",\"oper\":" + JsonQuote(r.oper) + ",\"mac\":" + JsonQuote(r.mac) +
            ",\"speed_bps\":" + std::to_string(r.speed) + ",\"hc\":" + (r.hc ? "1" : "0") +
            ",\"selected\":" + (selected ? "true" : "false") + "}";
  }
  body += "]}";
  return SendJsonString(request, body);
}

int HandleDeviceInterfacesApply(CWebRequest* request, CDBU* db, int64_t uid, int64_t now) {
  if (request->ReadForm() != 0 && request->Status() != 0) return 1;
  const int64_t did = ParseDecimalInt64(GetFormFieldString(request, "did"));
  if (!db || did <= 0)
    return SendJsonString(request,
                          "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"The request was incomplete: reload the "
                          "page and try again.\"}");
  int64_t kept = 0;
  const std::string selection = InterfaceSelectionText(GetFormFieldString(request, "instances"), &kept);
  if (kept == 0)
    return SendJsonString(request,
                          "{\"ok\":false,\"error\":\"no_instances\",\"message\":\"No interface was chosen.\"}");
  std::string answer;
  {
    CDBUSequenceHold hold(db);
    std::vector<InterfaceSensor> sensors;
    if (ReadInterfaceSensors(db, did, &sensors) < 0)
      return SendJsonString(request,
                            "{\"ok\":false,\"error\":\"read_failed\",\"message\":\"Nothing changed: the device's "
                            "interface sensors could not be read from the database. Try again.\"}");
    for (const InterfaceSensor& s : sensors) {
      FlatJsonPairs pairs;
      if (!s.override.empty() && !JsonParseFlatObject(s.override, &pairs)) {
        std::string body = "{\"ok\":false,\"error\":\"override_not_json\",\"message\":";
        body += JsonQuote(OverrideNotJsonMessage(s.name.empty() ? s.code : s.name, s.dpid, "the selection"));
        return SendJsonString(request, body + "}");
      }
    }
    for (const char* code : {"if_in_util", "if_out_util"}) {
      bool have = false;
      for (const InterfaceSensor& s : sensors) have = have || s.code == code;
      if (have) continue;
      int64_t pid = 0;
      if (CDBU::SelectFirstInt64(db, std::string("SELECT pid FROM nrvn_s_parameter_def WHERE code='") + code + "'",
                                 &pid) < 0 ||
          pid <= 0)
        continue;
      static const char kInsert[] =
          "INSERT INTO nrvn_s_device_parameter (did, pid, poll_interval, enabled, last_polled_at, created_at) "
          "VALUES (?,?,60,1,0,?)";
      CDBUBindList values;
      values.AddInt64(did);
      values.AddInt64(pid);
      values.AddInt64(now);
      int64_t dpid = 0;
      if (db->InsertPrepared(kInsert, static_cast<int32_t>(sizeof kInsert - 1), &values, &dpid) < 0 || dpid <= 0)
        continue;
      InterfaceSensor created;
      created.dpid = dpid;
      created.pid = pid;
      created.code = code;
      sensors.push_back(created);
    }
    // 64-bit counters only when every chosen interface is known to have
    // them: an interface never scanned does not count as 64-bit.
    std::set<int64_t> distinct;
    for (int64_t id : ParseIdList(selection)) distinct.insert(id);
    int64_t withHc = -1;
    const int rc = CDBU::SelectFirstInt64(db,
                                          "SELECT COUNT(*) FROM nrvn_s_device_interface WHERE did=" +
                                              std::to_string(did) + " AND if_index IN (" + selection +
                                              ") AND hc_counters=1",
                                          &withHc);
    const bool hc = rc >= 0 && withHc == static_cast<int64_t>(distinct.size());
    int64_t applied = 0;
    static const char kUpdate[] =
        "UPDATE nrvn_s_device_parameter SET enabled=?, collection_config_override=?, rate_state='' WHERE dpid=?";
    for (const InterfaceSensor& s : sensors) {
      std::string next;
      int enabled = 1;
      if (!InterfaceSelectionOverride(s.override, s.code, selection, hc, &next, &enabled)) continue;
      CDBUBindList values;
      values.AddInt64(enabled);
      values.AddText(next.data(), static_cast<int32_t>(next.size()));
      values.AddInt64(s.dpid);
      if (db->UpdatePrepared(kUpdate, static_cast<int32_t>(sizeof kUpdate - 1), &values) >= 0) ++applied;
    }
    if (applied >= 1) {
      BumpProbePlanForDevice(db, did);
      AuditLogWrite(db, "device.update", uid, "device", std::to_string(did),
                    "applied interface selection: " + FormatCountNoun(applied, "sensor", "sensors") + ", " +
                        FormatCountNoun(kept, "interface", "interfaces") + " selected",
                    now);
    }
    answer = "{\"ok\":true,\"applied\":" + std::to_string(applied) + ",\"hc\":" + (hc ? "true" : "false") +
             ",\"selected\":" + std::to_string(kept) + "}";
  }
  return SendJsonString(request, answer);
}
