// Exporter overrides: checks, the stored change with its audit row, replies.
#include "pages/flows/exporter_overrides.h"

#include <vector>

#include "flows/gate/flow_gate.h"
#include "pages/flows/flow_address.h"
#include "pages/flows/flow_reply_helpers.h"
#include "pages/flows/flows_handlers.h"
#include "pages/flows/flow_write_checks.h"
#include "pages/frame/form_read.h"
#include "service/text/json_text.h"
#include "storage/audit_log_write.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_sequence_hold.h"
#include "storage/dbu/dbu_transaction.h"
#include "web/server/request_timing.h"
#include "web/server/web_request.h"

namespace {

constexpr char kWhere[] = " WHERE kind='exporter' AND pbid=0";
constexpr char kWhat[] = "the exporter settings could not be written to the database";

int Send(CWebRequest* request, const std::string& reply) {
  return request->SendJson(reply.data(), static_cast<int>(reply.size()));
}

}  // namespace

const char* OnOffWord(bool on) { return on ? "on" : "off"; }

std::string SamplingOverrideText(int64_t sampling) {
  return sampling <= 0 ? "the rate the packets carry" : "1 in " + std::to_string(sampling);
}

void AddInt64IfPositive(CDBUBindList* binds, int64_t value) {
  if (value > 0) binds->AddInt64(value);
}

void SetExporterCollect(std::string* out, CDBU* db, int64_t uid, const std::string& actorName,
                        const std::string& addressText, const std::string& valueText, int64_t now) {
  const std::string address = CanonicalFlowAddress(addressText);
  if (address.empty()) {
    *out = "{\"ok\":false,\"error\":\"bad_addr\"}";
    return;
  }
  if (!IsCollectValue(valueText)) {
    FlowErrorJson(out, "bad_value", "Nothing was saved: collection is turned on with 1 or off with 0.");
    return;
  }
  SaveExporterOverride(db, out, uid, actorName, address, valueText == "1" ? 1 : 0, -1, now, "collect");
}

void SetExporterSampling(std::string* out, CDBU* db, int64_t uid, const std::string& actorName,
                         const std::string& addressText, const std::string& rateText, int64_t now) {
  const std::string address = CanonicalFlowAddress(addressText);
  if (address.empty()) {
    *out = "{\"ok\":false,\"error\":\"bad_addr\"}";
    return;
  }
  const int64_t sampling = ParseSamplingOverride(rateText);
  if (sampling < 0) {
    FlowErrorJson(out, "bad_value",
                  "Nothing was saved: the sampling override is a whole number from 1 to 1000000 (1 in N), or empty "
                  "for the rate the packets carry.");
    return;
  }
  SaveExporterOverride(db, out, uid, actorName, address, -1, sampling, now, "sampling");
}

void SaveExporterOverride(CDBU* db, std::string* out, int64_t uid, const std::string& actorName,
                          const std::string& address, int collect, int64_t sampling, int64_t now,
                          const char* fieldName) {
  if (db == nullptr) {
    FlowErrorJson(out, "save_failed",
                  std::string("Nothing was saved: ") + kWhat + " (no database connection). Try again.");
    return;
  }
  const std::string where = kWhere;
  const char* userMarker = uid > 0 ? "?" : "NULL";
  bool ok = false;
  bool tooMany = false;
  bool changed = false;
  int newCollect = 1;
  int64_t newSampling = 0;
  std::string failure;
  CDBU::ClearLostOnThisThread(db);
  {
    CDBUSequenceHold hold(db);
    CDBUTransaction tx(db);
    ok = [&] {
      if (tx.Begin() != 0) return false;
      std::vector<Int64TripleRow> rows;
      CDBUBindList subject;
      subject.AddText(address.c_str());
      if (tx.SelectBound("SELECT flid, state, nvalue FROM nrvn_s_flow_list" + where + " AND subject=? ORDER BY flid",
                         &subject, ReadInt64TripleRow, &rows, ClearInt64TripleRows, "the exporter settings read") < 0)
        return false;
      const bool rowExists = !rows.empty();
      const int oldCollect = rowExists ? (rows.back().b != 0 ? 1 : 0) : 1;
      const int64_t stored = rowExists ? rows.back().c : 0;
      const int64_t oldSampling = stored >= 1 && stored <= kFlowSamplingMax ? stored : 0;
      newCollect = collect < 0 ? oldCollect : collect;
      newSampling = sampling < 0 ? oldSampling : sampling;
      changed = newCollect != oldCollect || newSampling != oldSampling;
      if (!changed) {
        tx.Rollback();
        return true;
      }
      const char* rateMarker = newSampling > 0 ? "?" : "NULL";
      if (newCollect == 1 && newSampling == 0) {
        CDBUBindList binds;
        binds.AddText(address.c_str());
        if (tx.UpdatePrepared("DELETE FROM nrvn_s_flow_list" + where + " AND subject=?", &binds,
                              "the exporter settings delete") < 0)
          return false;
      } else if (rowExists) {
        CDBUBindList binds;
        binds.AddInt64(newCollect);
        AddInt64IfPositive(&binds, newSampling);
        binds.AddInt64(now);
        AddInt64IfPositive(&binds, uid);
        binds.AddText(address.c_str());
        if (tx.UpdatePrepared(std::string("UPDATE nrvn_s_flow_list SET state=?, nvalue=") + rateMarker +
                                  ", updated_at=?, updated_by=" + userMarker + where + " AND subject=?",
                              &binds, "the exporter settings update") < 0)
          return false;
      } else {
        int64_t count = 0;
        if (tx.SelectFirstInt64("SELECT COUNT(*) FROM nrvn_s_flow_list" + where, &count,
                                "the exporter settings count") < 0)
          return false;
        if (count >= kFlowExporterRowsMax) {
          tooMany = true;
          tx.Fail("too many exporter rows");
          return false;
        }
        CDBUBindList binds;
        binds.AddText("exporter");
        binds.AddText(address.c_str());
        binds.AddInt64(newCollect);
        AddInt64IfPositive(&binds, newSampling);
        binds.AddInt64(now);
        AddInt64IfPositive(&binds, uid);
        if (tx.InsertPrepared(std::string("INSERT INTO nrvn_s_flow_list (kind, pbid, subject, state, nvalue, "
                                          "updated_at, updated_by) VALUES (?, 0, ?, ?, ") +
                                  rateMarker + ", ?, " + userMarker + ")",
                              &binds, nullptr, "the exporter settings insert") < 0)
          return false;
      }
      std::string detail = "Flow exporter " + address + " saved by console user '" +
                           (actorName.empty() ? std::string("operator") : actorName) + "':";
      if (newCollect != oldCollect)
        detail += std::string(" collection '") + OnOffWord(oldCollect != 0) + "' -> '" + OnOffWord(newCollect != 0) +
                  "'";
      if (newSampling != oldSampling)
        detail += (newCollect != oldCollect ? "; " : " ") + std::string("sampling override '") +
                  SamplingOverrideText(oldSampling) + "' -> '" + SamplingOverrideText(newSampling) + "'";
      detail = ClipAuditDetail(detail);
      const std::string entity = "flow exporter " + address;
      CDBUBindList audit;
      AddInt64IfPositive(&audit, uid);
      audit.AddText("settings.save");
      audit.AddText("setting");
      audit.AddText(entity.c_str());
      audit.AddText(detail.data(), static_cast<int32_t>(detail.size()));
      audit.AddInt64(now);
      if (tx.InsertPrepared(std::string("INSERT INTO nrvn_s_audit_log (uid, action, entity_type, entity_id, detail, "
                                        "ts) VALUES (") +
                                userMarker + ", ?, ?, ?, ?, ?)",
                            &audit, nullptr, "the audit row") < 0)
        return false;
      return tx.Commit() == 0;
    }();
    if (!ok) failure = tx.FailureText();
  }
  if (!ok) {
    if (tooMany) {
      FlowErrorJson(out, "too_many",
                    "Nothing was saved: settings are kept for at most " + std::to_string(kFlowExporterRowsMax) +
                        " exporters. Turn collection back on and clear the sampling override of an exporter you no "
                        "longer need: that removes its row.");
    } else {
      FlowErrorJson(out, "save_failed", FlowSaveFailureSentence(kWhat, failure, CDBU::LostOnThisThread(db) != 0));
    }
    return;
  }
  const bool applied = FlowGateLoad(nullptr) == 0;
  if (newCollect == 0) FlowGateForgetSender(address.c_str());
  const bool isCollect = std::string(fieldName) == "collect";
  *out = "{\"ok\":true,\"addr\":" + JsonQuote(address) + ",\"" + fieldName +
         "\":" + std::to_string(isCollect ? static_cast<int64_t>(newCollect) : newSampling) +
         ",\"changed\":" + (changed ? "true" : "false") + ",\"applied\":" + (applied ? "true" : "false");
  if (!applied) *out += ",\"message\":\"Saved; it applies once the exporter settings can be read back from the database.\"";
  *out += "}";
}

int PostExporterCollect(CWebRequest* request, CDBU* db, int64_t uid) {
  if (request->ReadFormRefused()) return 0;
  const std::string address = GetFormFieldString(request, "addr");
  const std::string value = GetFormFieldString(request, "collect");
  std::string reply;
  SetExporterCollect(&reply, db, uid, ConsoleUserName(db, uid), address, value, UnixTimeNow());
  return Send(request, reply);
}

int PostExporterSampling(CWebRequest* request, CDBU* db, int64_t uid) {
  if (request->ReadFormRefused()) return 0;
  const std::string address = GetFormFieldString(request, "addr");
  const std::string rate = GetFormFieldString(request, "rate");
  std::string reply;
  SetExporterSampling(&reply, db, uid, ConsoleUserName(db, uid), address, rate, UnixTimeNow());
  return Send(request, reply);
}
