// The SNMP walk with MIB names.
#include "pages/device/device_snmp_walk_api.h"


#include <atomic>

#include "collectors/mgmt/snmp/snmp_failure_diagnosis.h"
#include "inventory/credentials/api_credential.h"
#include "inventory/credentials/snmp_credential.h"
#include "mibs/mib_definition.h"
#include "mibs/naming/mib_checks.h"
#include "mibs/naming/mib_walk_naming.h"
#include "mibs/store/mib_oid_key.h"
#include "mibs/store/mib_store.h"
#include "pages/frame/form_read.h"
#include "pages/frame/handler_answers.h"
#include "pages/frame/slot_guard.h"
#include "pages/sensors/checks/credential_checks.h"
#include "protocols/snmp/ber.h"
#include "protocols/snmp/snmp_collector.h"
#include "protocols/snmp/snmp_message.h"
#include "service/datahome/data_home_layout.h"
#include "service/log/log.h"
#include "service/text/json_text.h"
#include "storage/dbu/dbu.h"
#include "web/server/web_request.h"
#include "web/server/db_read_failure.h"

namespace {

constexpr int kTimeoutMs = 1500;
constexpr int32_t kWalkSlots = 4;
std::atomic<int32_t> g_walks{0};
std::atomic<int> g_port{0};

int Port() { return g_port.load() > 0 ? g_port.load() : 161; }

std::string Query(CWebRequest* request, const char* name) {
  const char* v = request->QueryVar(name);
  return v ? std::string(v) : std::string();
}

// Every object row of the product database; none when the read fails.
std::vector<MibObjectRow> ProductMibRows(CDBU* db) {
  std::vector<MibObjectRow> rows;
  static const char kSql[] = "SELECT oid, name, is_column, syntax, enums, base_type FROM nrvn_s_mib_object";
  if (db->Select(kSql, static_cast<int32_t>(sizeof kSql - 1),
                 [](void* user, void* row, const unsigned long* lengths, int columns) {
                   if (columns < 6) return 0;
                   MibObjectRow r;
                   r.oid = CDBU::ColumnText(row, lengths, 0);
                   r.name = CDBU::ColumnText(row, lengths, 1);
                   r.is_column = static_cast<int32_t>(CDBU::ColumnInt64(row, 2));
                   r.syntax = CDBU::ColumnText(row, lengths, 3);
                   r.enums = CDBU::ColumnText(row, lengths, 4);
                   r.base_type = CDBU::ColumnText(row, lengths, 5);
                   static_cast<std::vector<MibObjectRow>*>(user)->push_back(std::move(r));
                   return 0;
                 },
                 &rows) < 0)
    rows.clear();
  return rows;
}

}  // namespace

void SetSnmpWalkPort(int port) { g_port = port; }

int SnmpWalkRowLimit(const char* max) {
  const int64_t n = max ? ParseDecimalInt64(max) : 0;
  if (n <= 0) return 200;
  return n > 500 ? 500 : static_cast<int>(n);
}

int HandleDeviceSnmpWalk(CWebRequest* request, CDBU* db, const std::string& defaultCommunity) {
  const int64_t did = ParseDecimalInt64(Query(request, "did"));
  if (!db || did <= 0)
    return SendJsonString(request,
                          "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"The request was incomplete: reload the "
                          "page and try again.\"}");
  std::string rootText = Query(request, "root");
  if (rootText.empty()) rootText = "1.3.6.1.2.1";
  const int max = SnmpWalkRowLimit(request->QueryVar("max"));
  std::string address;
  // An address not read is no device without one.
  if (DevicePrimaryAddress(db, did, &address) < 0) return SendDbReadFailure(request, db);
  if (address.empty())
    return SendJsonString(request,
                          "{\"ok\":false,\"error\":\"no_address\",\"message\":\"This device has no address to ask.\"}");
  const OidArcs root = ParseOidText(rootText);
  SnmpCredential credential;
  if (SnmpCredentialLoadEffective(db, did, &credential) < 0)
    return SendJsonString(request,
                          "{\"ok\":false,\"error\":\"cred_unreadable\",\"message\":\"The credential this discovery "
                          "would use could not be read from the database, so nothing was asked. Try again.\"}");
  SlotGuard slot(&g_walks, kWalkSlots);
  if (!slot.Held())
    return SendJsonString(request,
                          "{\"ok\":false,\"error\":\"busy\",\"message\":\"Other SNMP walks are running. Try again in "
                          "a moment.\"}");
  CredentialDiagnosis diagnosis;
  DiagnoseSnmpFailure(credential, address, defaultCommunity, kTimeoutMs, &diagnosis, Port());
  if (!diagnosis.ok) return SendJsonString(request, DiagnosisErrorJson(diagnosis));
  SnmpVarbindList rows;
  const bool v3 = credential.found && credential.v3;
  const std::string community =
      !v3 && credential.found && !credential.community.empty() ? credential.community : defaultCommunity;
  int n = SnmpWalkAny(v3, address, Port(), SnmpV3UserFromParams(credential.v3Params), community, kTimeoutMs, root,
                      max, 10, &rows);
  if (n < 0) n = 0;
  if (rows.size() > static_cast<size_t>(max)) rows.resize(static_cast<size_t>(max));
  // The name sources, opened read-only for this request.
  const std::vector<MibObjectRow> product = ProductMibRows(db);
  DataHomeLayout layout;
  layout.Resolve();
  std::string warning;
  sqlite3* uploaded = MibLocalStoreUsable(layout.mibStoreInUse.c_str(), &warning);
  if (!warning.empty()) LogPrintf("%s\n", warning.c_str());
  sqlite3* shipped = OpenMibStoreReadOnly(layout.programMibDefaultStore.c_str());
  if (!shipped) ShippedMibStoreWarnOnce(layout.programMibDefaultStore);
  const size_t count = rows.size();
  std::string body = "{\"ok\":true,\"root\":" + JsonQuote(rootText) + ",\"count\":" + std::to_string(count) +
                     ",\"truncated\":" + (count >= static_cast<size_t>(max) ? "true" : "false") + ",\"rows\":[";
  std::string name, instance, enums, type;
  for (size_t i = 0; i < count; ++i) {
    const snmp_varbind_t& b = rows[i];
    const std::string oid = FormatOid(b.name);
    bool col = false;
    MibLookupForWalk(oid.c_str(), product, &name, &instance, &col, &enums, &type, shipped, uploaded);
    std::string value = MibWalkValueText(b);
    if (!enums.empty() && b.kind == snmp_varbind_t::kInteger) {
      const std::string named = MibFormatEnum(enums, b.number);
      if (!named.empty()) value = named;
    }
    if (i) body += ',';
    body += "{\"oid\":" + JsonQuote(oid) + ",\"name\":" + JsonQuote(name) + ",\"instance\":" + JsonQuote(instance) +
            ",\"col\":" + (col ? "true" : "false") + ",\"value\":" + JsonQuote(value) + ",\"type\":" +
            JsonQuote(type) + "}";
  }
  body += "]}";
  MibStoreClose(uploaded);
  MibStoreClose(shipped);
  return SendJsonString(request, WithSourceField(body, diagnosis.source));
}
