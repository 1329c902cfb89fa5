// The alert action APIs.
#include "pages/index/alert_actions.h"

#include <string_view>

#include "alerts/incidents/incident_store.h"
#include "pages/frame/form_read.h"
#include "pages/index/aid_list.h"
#include "service/log/log.h"
#include "service/text/json_text.h"
#include "storage/audit_log_write.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "web/server/request_timing.h"
#include "web/server/db_read_failure.h"
#include "web/server/web_request.h"

namespace {

int Answer(CWebRequest* request, const std::string& body) {
  return request->SendJson(body.data(), static_cast<int>(body.size()));
}

int NoDb(CWebRequest* request) { return Answer(request, DbWriteFailureJson("no_db", nullptr, "Nothing was changed")); }

// The form field read as a signed decimal, at most its first bytes.
int64_t FormInt(CWebRequest* request, const char* name, size_t most) {
  std::string text = GetFormFieldString(request, name);
  if (text.size() > most) text.resize(most);
  return ParseDecimalInt64(text);
}

std::string Sentence(const std::string& prefix, const std::string& detail, CDBU* db) {
  return DbFailureSentence(prefix, detail, CDBU::LostOnThisThread(db) != 0) + ".";
}

using RowChange = int (*)(CDBU*, int64_t*, int64_t, int64_t, int64_t);

// One incident acknowledged or cleared: 1 stored (changed says whether a
// row moved), 0 unusable id, -1 failed.
int ChangeOne(CWebRequest* request, CDBU* db, int64_t uid, int64_t now, RowChange change, const char* action,
              const char* detail, const char* tail) {
  const int64_t aid = FormInt(request, "aid", 62);
  if (aid <= 0 || !db) return 0;
  int64_t changed = 0;
  if (change(db, &changed, aid, uid, now) != 0) return -1;
  if (changed > 0) {
    AuditLogWrite(db, action, uid, "alert", std::to_string(aid), detail + std::to_string(aid) + tail, now);
  }
  return 1;
}

// The answer of ChangeOne's outcome: done, no usable incident id, or the
// change the database did not take.
std::string OneAnswer(int outcome, CDBU* db, const char* done) {
  if (outcome == 1) return "{\"ok\":true}";
  if (outcome == 0 && db) {
    return std::string("{\"ok\":false,\"error\":\"bad_aid\",\"message\":\"Nothing was ") + done +
           ": no incident was named.\"}";
  }
  return DbWriteFailureJson("failed", db, std::string("Nothing was ") + done);
}

// Each listed incident changed by its own statement; one audit row when
// any changed.
void ChangeEach(CDBU* db, const std::string& aids, int64_t uid, int64_t now, RowChange change, const char* action,
                const char* verb, int64_t* done, int64_t* failed) {
  std::vector<int64_t> ids;
  ParseAidList(aids, &ids);
  for (int64_t aid : ids) {
    int64_t changed = 0;
    if (change(db, &changed, aid, uid, now) != 0) {
      ++*failed;
    } else if (changed > 0) {
      ++*done;
    }
  }
  if (*done > 0) {
    AuditLogWrite(db, action, uid, "alert", "", std::string(verb) + " " + std::to_string(*done) + " alerts in bulk",
                  now);
  }
}

int ChangeMany(CWebRequest* request, CDBU* db, int64_t uid, int64_t now, RowChange change, const char* action,
               const char* verb, const char* key) {
  if (!db) return NoDb(request);
  int64_t done = 0, failed = 0;
  ChangeEach(db, AidsFormField(request), uid, now, change, action, verb, &done, &failed);
  if (failed > 0 && done == 0) {
    std::string body = "{\"ok\":false,\"error\":\"failed\",\"failed\":" + std::to_string(failed) + ",\"message\":\"";
    JsonEscapeAppend(&body, Sentence("Nothing was changed: ", "the database could not store the change", db));
    return Answer(request, body + "\"}");
  }
  return Answer(request, "{\"ok\":true,\"" + std::string(key) + "\":" + std::to_string(done) +
                             ",\"failed\":" + std::to_string(failed) + "}");
}

}  // namespace

std::string AidsFormField(CWebRequest* request) { return GetFormFieldString(request, "aids"); }

void BulkAcknowledgeAlerts(CDBU* db, const std::string& aids, int64_t uid, int64_t now, int64_t* done,
                           int64_t* failed) {
  *done = *failed = 0;
  if (db) ChangeEach(db, aids, uid, now, AcknowledgeAlert, "alert.ack", "acknowledged", done, failed);
}

int AlertAck(CWebRequest* request, CDBU* db, int64_t uid, int64_t now) {
  const int outcome = ChangeOne(request, db, uid, now, AcknowledgeAlert, "alert.ack", "acknowledged NV-", "");
  std::string nojs = GetFormFieldString(request, "nojs");
  if (nojs.size() > 6) nojs.resize(6);
  if (!nojs.empty()) {
    std::string back = GetFormFieldString(request, "back");
    return request->Redirect(back == "/dash" ? "/dash" : "/alerts", nullptr);
  }
  return Answer(request, OneAnswer(outcome, db, "acknowledged"));
}

int AlertClear(CWebRequest* request, CDBU* db, int64_t uid, int64_t now) {
  const int outcome =
      ChangeOne(request, db, uid, now, ClearAlertByUser, "alert.clear", "cleared NV-", " by hand");
  return Answer(request, OneAnswer(outcome, db, "cleared"));
}

int AlertBulkAck(CWebRequest* request, CDBU* db, int64_t uid, int64_t now) {
  return ChangeMany(request, db, uid, now, AcknowledgeAlert, "alert.ack", "acknowledged", "acked");
}

int AlertBulkClear(CWebRequest* request, CDBU* db, int64_t uid, int64_t now) {
  return ChangeMany(request, db, uid, now, ClearAlertByUser, "alert.clear", "cleared", "cleared");
}

int AlertBulkArchive(CWebRequest* request, CDBU* db, int64_t uid, int64_t now) {
  if (!db) return NoDb(request);
  std::vector<int64_t> ids;
  ParseAidList(AidsFormField(request), &ids);
  if (ids.empty()) return Answer(request, "{\"ok\":false,\"error\":\"bad_aids\"}");
  static const char kSql[] =
      "UPDATE nrvn_s_alert SET archived = 1 WHERE aid = ? AND COALESCE(archived, 0) = 0 AND state = 'cleared'";
  int64_t archived = 0, skipped = 0, failed = 0;
  db->LockConnection();
  for (int64_t aid : ids) {
    CDBUBindList b;
    b.AddInt64(aid);
    const int n = db->UpdatePrepared(kSql, -1, &b);
    if (n < 0) {
      ++failed;
    } else if (n > 0) {
      ++archived;
    } else {
      ++skipped;
    }
  }
  if (archived > 0) {
    AuditLogWrite(db, "alert.archive", uid, "alert", "",
                  "archived " + std::to_string(archived) + " incidents (" + std::to_string(skipped) + " skipped)",
                  now);
  }
  std::string body;
  if (failed > 0 && archived == 0) {
    body = "{\"ok\":false,\"error\":\"failed\",\"failed\":" + std::to_string(failed) +
           ",\"skipped\":" + std::to_string(skipped) + ",\"message\":\"";
    JsonEscapeAppend(&body, Sentence("Nothing was archived: ", "the database could not store the change", db));
    body += "\"}";
  } else {
    body = "{\"ok\":true,\"archived\":" + std::to_string(archived) + ",\"skipped\":" + std::to_string(skipped) +
           ",\"failed\":" + std::to_string(failed) + "}";
  }
  db->UnlockConnection();
  return Answer(request, body);
}

int AlertArchiveDelete(CWebRequest* request, CDBU* db, int64_t uid, int64_t now) {
  if (!db) return NoDb(request);
  const std::string text = AidsFormField(request);
  std::vector<int64_t> ids;
  ParseAidList(text, &ids);
  if (!text.empty() && ids.empty()) return Answer(request, "{\"ok\":false,\"error\":\"bad_aids\"}");
  const bool all = ids.empty();
  db->LockConnection();
  int64_t deleted = 0, notes = 0;
  if (PurgeArchivedIncidents(db, ids, &deleted, &notes) != 0) {
    const bool lost = CDBU::LostOnThisThread(db) != 0;
    db->UnlockConnection();
    LogPrintf("[alert] archive delete FAILED, %s (%s)",
              lost ? "outcome unknown (the connection was lost during COMMIT)" : "nothing was deleted",
              all ? "the whole archive" : "selected incidents");
    std::string body = "{\"ok\":false,\"error\":\"delete_failed\",\"message\":\"";
    JsonEscapeAppend(&body, DbFailureSentence("Nothing was deleted: ", "the database could not complete the delete",
                                              lost) + ".");
    return Answer(request, body + "\"}");
  }
  if (deleted > 0) {
    AuditLogWrite(db, "alert.archivedelete", uid, "alert", "",
                  std::string(all ? "emptied the archive: deleted " : "deleted ") + std::to_string(deleted) +
                      " archived incidents, " + std::to_string(notes) + " notes",
                  now);
  }
  db->UnlockConnection();
  return Answer(request,
                "{\"ok\":true,\"deleted\":" + std::to_string(deleted) + ",\"comments\":" + std::to_string(notes) + "}");
}
