// The shared handler answers.
#include "pages/frame/handler_answers.h"

#include "storage/audit_log_write.h"
#include "storage/dbu/dbu.h"
#include "web/server/db_read_failure.h"
#include "web/server/web_request.h"

int SendJsonString(CWebRequest* request, std::string_view json) {
  if (!request) return -1;
  return request->SendJson(json.data(), static_cast<int>(json.size()));
}

int SendNotFoundUnlessUnread(CWebRequest* request, CDBU* db, int64_t did, std::string_view notFoundJson) {
  if (!request) return -1;
  int64_t count = 0;
  const int rc =
      db ? CDBU::SelectFirstInt64(db, "SELECT COUNT(*) FROM nrvn_s_device WHERE did=" + std::to_string(did), &count)
         : -1;
  if (rc < 0) return SendDbReadFailure(request, db);
  if (count > 0) return SendDbReadFailure(request, kDbReadFailed);
  return SendJsonString(request, notFoundJson);
}

std::string OverrideNotJsonMessage(std::string_view name, int64_t dpid, std::string_view what) {
  std::string out = "Nothing was saved: ";
  if (name.empty()) {
    out += "this sensor";
  } else {
    out += "the sensor \"";
    out += name;
    out += "\"";
  }
  out += " (id " + std::to_string(dpid) +
         ") has a per-device override that is not in Norvane's JSON form, and Norvane does not overwrite it (";
  out += what;
  out += " would lose it). Clear that sensor's collection_config_override and try again.";
  return out;
}

void CredentialAuditWrite(CDBU* db, std::string_view kind, int64_t uid, int64_t did, bool cleared, int64_t now) {
  const std::string text = std::string(cleared ? "cleared " : "saved ") + std::string(kind) + " credentials";
  if (did <= 0) {
    AuditLogWrite(db, "settings.save", uid, "setting", std::string(kind) + ".global",
                  text + " (global default, inherited by every device that has none of its own)", now);
    return;
  }
  const std::string id = std::to_string(did);
  AuditLogWrite(db, "settings.save", uid, "device", id, text + " for device " + id, now);
}
