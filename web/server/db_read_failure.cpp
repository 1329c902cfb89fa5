// The answers of a failed console read: its code, sentence, JSON and banner.
#include "web/server/db_read_failure.h"

#include <cctype>

#include "service/text/json_text.h"
#include "storage/dbu/dbu.h"
#include "web/access/audit_trail.h"
#include "web/server/web_request.h"

nv_db_read_failure_t DbReadFailureOf(const CDBU* db) {
  if (!db) return {"db_not_connected", "the product database is not connected"};
  if (CDBU::TransientOnThisThread(db)) return {"db_busy", "the product database is busy"};
  return kDbReadFailed;
}

const char* DbReadFailureReason(const CDBU* db) { return DbReadFailureOf(db).reason; }

nv_db_read_failure_t DbWriteFailureOf(const CDBU* db) {
  if (!db || CDBU::TransientOnThisThread(db)) return DbReadFailureOf(db);
  return {"db_write_failed", "the product database could not be written"};
}

std::string DbWriteFailureSentence(const CDBU* db, std::string_view notDone) {
  if (db && CDBU::LostOnThisThread(db)) {
    return "The change may or may not have been stored: the connection to the product database was lost while it "
           "was sent. Reload the page to see whether it was stored before trying again.";
  }
  return std::string(notDone) + ": " + DbWriteFailureOf(db).reason + ". Try again.";
}

std::string WriteFailureJson(const char* code, std::string_view sentence) {
  std::string body = std::string("{\"ok\":false,\"error\":\"") + code + "\",\"message\":\"";
  JsonEscapeAppend(&body, sentence);
  return body + "\"}";
}

std::string DbWriteFailureJson(const char* code, const CDBU* db, std::string_view notDone) {
  return WriteFailureJson(code, DbWriteFailureSentence(db, notDone));
}

void CDbReadOutcome::Fail(const CDBU* db) {
  if (failed_) return;
  failed_ = true;
  failure_ = DbReadFailureOf(db);
}

std::string DbReadFailureJsonFields(const nv_db_read_failure_t& f) {
  return std::string("\"ok\":false,\"error\":\"") + f.code + "\",\"message\":\"" + f.reason + "\"";
}

std::string DbReadFailureJsonFields(const CDBU* db) { return DbReadFailureJsonFields(DbReadFailureOf(db)); }

std::string DbReadFailureJson(const nv_db_read_failure_t& f) { return "{" + DbReadFailureJsonFields(f) + "}"; }

std::string DbReadFailureJson(const CDBU* db) { return DbReadFailureJson(DbReadFailureOf(db)); }

int SendDbReadFailure(CWebRequest* request, const nv_db_read_failure_t& f) {
  const std::string body = DbReadFailureJson(f);
  return request->SendJsonStatus(body.data(), static_cast<int>(body.size()), 503, nullptr);
}

int SendDbReadFailure(CWebRequest* request, const CDBU* db) { return SendDbReadFailure(request, DbReadFailureOf(db)); }

std::string DbReadFailureBannerHtml(const nv_db_read_failure_t& f, std::string_view consequence) {
  std::string sentence = f.reason;
  if (!sentence.empty()) sentence[0] = static_cast<char>(toupper(static_cast<unsigned char>(sentence[0])));
  std::string html = std::string("<div class=\"nv-banner nv-db-failed\" role=\"alert\" data-db-failed=\"") + f.code +
                     "\"><strong>" + sentence + ".</strong>";
  if (!consequence.empty()) html += ' ' + HtmlEscapeFull(std::string(consequence));
  html += "</div>";
  return html;
}

std::string DbReadFailureBannerHtml(const CDBU* db, std::string_view consequence) {
  return DbReadFailureBannerHtml(DbReadFailureOf(db), consequence);
}
