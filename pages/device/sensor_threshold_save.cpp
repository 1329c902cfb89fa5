// The sensor branch validates the form, reads the rows in force and saves
// the merged set under one sequence-lock hold, so that of two concurrent
// saves one whole set stays; the instance branch rewrites the override's
// "thr:" member under the same lock, so concurrent instance saves keep
// every entry. An unknown sensor is refused before anything is written.
#include "pages/device/sensor_threshold_save.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "inventory/provisioning/threshold_store.h"
#include "pages/frame/form_read.h"
#include "pages/frame/handler_answers.h"
#include "pages/device/threshold_form.h"
#include "pages/frame/number_text.h"
#include "collect/settings/flat_json.h"
#include "collect/settings/threshold_keys.h"
#include "service/text/json_text.h"
#include "storage/audit_log_write.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_sequence_hold.h"
#include "storage/dbu/dbu_transaction.h"
#include "web/format/value_format.h"
#include "web/server/request_timing.h"
#include "web/server/web_request.h"

namespace {

// A refusal the dialog shows: the error, and the sentence it shows (the
// error itself, as a sentence, when it is one).
int Refuse(CWebRequest* request, const std::string& error, std::string message = std::string()) {
  if (message.empty()) {
    message = error;
    if (!message.empty()) message[0] = static_cast<char>(toupper(static_cast<unsigned char>(message[0])));
    if (!message.empty() && message.back() != '.') message += '.';
  }
  std::string json = "{\"ok\":false,\"error\":\"";
  JsonEscapeAppend(&json, error);
  json += "\",\"message\":\"";
  JsonEscapeAppend(&json, message);
  json += "\"}";
  return SendJsonString(request, json);
}

int NotRead(CWebRequest* request) {
  return Refuse(request, "save failed",
                "Nothing was saved: the sensor could not be read from the database. Try again.");
}

int NoSuchSensor(CWebRequest* request, int64_t dpid) {
  return Refuse(request, "not_found", "There is no sensor with id " + std::to_string(dpid) + ". Nothing was saved.");
}

int SaveFailed(CWebRequest* request, const std::string& message) {
  std::string json = "{\"ok\":false,\"error\":\"save failed\",\"message\":\"";
  JsonEscapeAppend(&json, message);
  json += "\"}";
  return SendJsonString(request, json);
}

int Ok(CWebRequest* request) { return SendJsonString(request, "{\"ok\":true}"); }

std::string Dash(const std::string& text) { return text.empty() ? std::string("-") : text; }

// 1 the sensor exists, 0 it does not, -1 it could not be read.
int SensorExists(CDBU* db, int64_t dpid) {
  int64_t n = -1;
  if (CDBU::SelectFirstInt64(db, "SELECT COUNT(*) FROM nrvn_s_device_parameter WHERE dpid=" + std::to_string(dpid), &n) <
          0 ||
      n < 0)
    return -1;
  return n > 0 ? 1 : 0;
}

// Whether the sensor's fixed levels alert below their value, as the poll
// pass reads its direction from the rows in force: the first warning or
// critical row that is not an unusual-value one, else any such row, else
// above. 0, or -1 when the rows could not be read. The caller holds the
// sequence lock.
int SensorJudgesBelow(CDBU* db, int64_t dpid, bool* below) {
  std::vector<ThresholdEditRow> rows;
  bool own = false;
  if (ReadThresholdsInForce(db, &rows, dpid, &own) != 0) return -1;
  std::string op;
  for (const ThresholdEditRow& r : rows)
    if (op.empty() && r.op != "~" && (r.severity == "warning" || r.severity == "critical")) op = r.op;
  for (const ThresholdEditRow& r : rows)
    if (op.empty() && r.op != "~") op = r.op;
  *below = !op.empty() && op[0] == '<';
  return 0;
}

int InstanceBranch(CWebRequest* request, CDBU* db, int64_t uid, int64_t now, int64_t dpid, const std::string& inst) {
  if (!ThresholdKeyIsValid(inst)) return Refuse(request, "this instance's name cannot carry its own thresholds");
  if (!GetFormFieldShort(request, "unw").empty() || !GetFormFieldShort(request, "unc").empty())
    return Refuse(request, "an instance's own thresholds are fixed values only; the unusual values are the sensor's");
  const bool reset = GetFormFieldShort(request, "action") == "reset";
  std::string entry;
  bool hasWarn = false, hasCrit = false;
  double w = 0, c = 0;
  if (!reset) {
    const std::string warn = GetFormFieldShort(request, "warn"), crit = GetFormFieldShort(request, "crit");
    if (!ParseThresholdPair(warn + "," + crit, &hasWarn, &w, &hasCrit, &c))
      return Refuse(request, "the warning and critical values must be numbers (or empty)");
    entry = (hasWarn ? NumberToText(w) : std::string()) + "," + (hasCrit ? NumberToText(c) : std::string());
  }
  {
    // read and rewrite under one hold: a concurrent instance save cannot
    // drop this entry
    CDBUSequenceHold hold(db);
    std::string old;
    int64_t rows = -1;
    if (CDBU::SelectFirstInt64(db, "SELECT COUNT(*) FROM nrvn_s_device_parameter WHERE dpid=" + std::to_string(dpid),
                               &rows) < 0 ||
        rows < 0)
      return NotRead(request);
    if (rows == 0) return NoSuchSensor(request, dpid);
    if (!reset && hasWarn && hasCrit) {
      // An instance is judged in its sensor's direction, whatever the form
      // says: the pair must be ordered for that direction.
      bool below = false;
      if (SensorJudgesBelow(db, dpid, &below) != 0) return NotRead(request);
      if (below ? !(c < w) : !(c > w))
        return Refuse(request, "the warning value must be on the safe side of the critical value");
    }
    if (CDBU::SelectFirstText(db,
                              "SELECT COALESCE(collection_config_override,'') FROM nrvn_s_device_parameter WHERE dpid=" +
                                  std::to_string(dpid),
                              &old) < 0)
      return NotRead(request);
    std::string updated;
    if (!JsonSetField(old, ThresholdKey(inst), entry, &updated))
      return Refuse(request, OverrideNotJsonMessage("", dpid, "an instance's own thresholds"));
    if (updated != old) {
      static const char kUpdate[] = "UPDATE nrvn_s_device_parameter SET collection_config_override=? WHERE dpid=?";
      CDBUBindList values;
      values.AddText(updated.data(), static_cast<int32_t>(updated.size()));
      values.AddInt64(dpid);
      if (db->UpdatePrepared(kUpdate, static_cast<int32_t>(sizeof kUpdate - 1), &values) < 0)
        return Refuse(request, "save failed", "Nothing was saved: the database did not store the change. Try again.");
    }
  }
  AuditLogWrite(db, "threshold.save", uid, "sensor", std::to_string(dpid),
                reset ? "instance " + inst + ": back to the sensor's thresholds"
                      : "instance " + inst + " threshold warn,crit=" + entry,
                now);
  return Ok(request);
}

}  // namespace

int SensorThresholdSaveHandler(CWebRequest* request, CDBU* db, int64_t uid, int64_t now) {
  if (request->ReadFormRefused()) return 0;
  const int64_t dpid = atoll(GetFormFieldShort(request, "dpid").c_str());
  if (dpid <= 0)
    return Refuse(request, "bad_dpid", "No sensor was named: the request has no sensor id. Nothing was saved.");
  if (!db) return Refuse(request, "save failed", "Nothing was saved: the database is not open.");
  const std::string inst = GetFormFieldShort(request, "inst");
  if (!inst.empty()) return InstanceBranch(request, db, uid, now, dpid, inst);
  const int exists = SensorExists(db, dpid);
  if (exists < 0) return NotRead(request);
  if (exists == 0) return NoSuchSensor(request, dpid);
  if (GetFormFieldShort(request, "action") == "reset") {
    if (ResetSensorThresholds(db, dpid) != 0)
      return Refuse(request, "reset failed",
                    "The thresholds were not reset: the database did not complete the change. Try again.");
    AuditLogWrite(db, "threshold.save", uid, "sensor", std::to_string(dpid), "reset thresholds to type defaults", now);
    return Ok(request);
  }
  const bool unusual = GetFormFieldShort(request, "unusual") == "1";
  const std::string unw = unusual ? GetFormFieldShort(request, "unw") : std::string();
  const std::string unc = unusual ? GetFormFieldShort(request, "unc") : std::string();
  const std::string warn = GetFormFieldShort(request, "warn"), crit = GetFormFieldShort(request, "crit");
  ThresholdSet set;
  std::string error;
  if (ValidateThresholdForm(GetFormFieldShort(request, "dir"), warn, GetFormFieldShort(request, "warn_dur"), crit,
                            GetFormFieldShort(request, "crit_dur"), unw, unc, &set, &error) != 0)
    return Refuse(request, error);
  {
    // the rows in force and the save under one hold: a concurrent save
    // either sees this set whole or is seen whole by it
    CDBUSequenceHold hold(db);
    std::vector<ThresholdEditRow> rows;
    bool own = false;
    if (ReadThresholdsInForce(db, &rows, dpid, &own) != 0)
      return SaveFailed(request, "Nothing was saved: the thresholds in force could not be read.");
    for (const ThresholdEditRow& r : rows) {
      if (r.op == "~") {
        ThresholdSetLevel* level = r.severity == "warning"    ? &set.unusual_warning
                                   : r.severity == "critical" ? &set.unusual_critical
                                                              : nullptr;
        if (!level) continue;
        if (!unusual) {
          level->set = true;
          level->value = atof(r.value.c_str());
        }
        level->sustain_s = r.duration_s;
      } else if (r.op != ">" && r.op != "<") {
        set.kept.push_back(r);
      }
    }
    // the transaction's begin clears this thread's lost-commit mark
    if (SaveThresholdSet(db, set, dpid) != 0) {
      const bool unknown = CDBUTransaction::CommitOutcomeUnknownOnThisThread() != 0;
      return SaveFailed(request,
                        DbFailureSentence("Nothing was saved: ", "the database did not complete the change", unknown) +
                            ".");
    }
  }
  std::string detail = "threshold " + set.op + " warn=" + Dash(TrimString(warn)) + " crit=" + Dash(TrimString(crit));
  if (unusual) detail += " unusual warn=" + Dash(unw) + " crit=" + Dash(unc);
  AuditLogWrite(db, "threshold.save", uid, "sensor", std::to_string(dpid), detail, now);
  return Ok(request);
}
