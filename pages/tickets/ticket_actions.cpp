// The five ticket actions. Each change that takes effect writes its
// timeline note in the same transaction and an audit row after the commit.
#include "alerts/incidents/incident_store.h"
#include "pages/frame/form_read.h"
#include "pages/tickets/tickets_api.h"
#include "service/log/log.h"
#include "service/text/json_text.h"
#include "storage/audit_log_write.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_transaction.h"
#include "web/access/accounts/tiers.h"
#include "web/access/audit_trail.h"
#include "web/access/request_gate.h"
#include "web/server/db_read_failure.h"
#include "web/server/request_timing.h"
#include "web/server/web_request.h"

namespace {

int Answer(CWebRequest* request, const std::string& body) {
  return request->SendJson(body.data(), static_cast<int>(body.size()));
}

int64_t FormAid(CWebRequest* request, const char* name) {
  std::string text = GetFormFieldString(request, name);
  if (text.size() > 62) text.resize(62);
  return ParseDecimalInt64(text);
}

// What one transactional action changes and how it is told.
struct Change {
  const char* verb;  // the log line's
  const char* step;
  std::string note;
  const char* noteKind;
  std::string auditAction;
  std::string auditDetail;
  // The change statement inside the open transaction: rows changed, or -1.
  int (*run)(CDBUTransaction* tx, CDBU* db, const Change& c, int64_t aid, int64_t uid, int64_t target, int64_t now);
};

int RunAck(CDBUTransaction* tx, CDBU*, const Change& c, int64_t aid, int64_t uid, int64_t, int64_t now) {
  CDBUBindList b;
  b.AddInt64(now);
  b.AddInt64(uid);
  if (uid > 0) {
    b.AddInt64(uid);
    b.AddInt64(aid);
    return tx->UpdatePrepared(
        "UPDATE nrvn_s_alert SET state='acknowledged', acknowledged_at=?, acknowledged_by=?, assigned_to=? WHERE aid=? "
        "AND state='active'",
        &b, c.step);
  }
  b.AddInt64(aid);
  return tx->UpdatePrepared(
      "UPDATE nrvn_s_alert SET state='acknowledged', acknowledged_at=?, acknowledged_by=? WHERE aid=? AND "
      "state='active'",
      &b, c.step);
}

int RunClear(CDBUTransaction* tx, CDBU* db, const Change& c, int64_t aid, int64_t uid, int64_t, int64_t now) {
  int64_t changed = 0;
  const int rc = ClearAlertByUser(db, &changed, aid, uid, now);
  if (tx->NoteResult(rc < 0 ? -1 : 0, c.step) < 0) return -1;
  return static_cast<int>(changed);
}

int RunReopen(CDBUTransaction* tx, CDBU*, const Change& c, int64_t aid, int64_t, int64_t, int64_t) {
  CDBUBindList b;
  b.AddInt64(aid);
  return tx->UpdatePrepared(
      "UPDATE nrvn_s_alert SET state='active', cleared_at=NULL, cleared_by=NULL, archived=0 WHERE aid=? AND "
      "state='cleared'",
      &b, c.step);
}

int RunAssign(CDBUTransaction* tx, CDBU*, const Change& c, int64_t aid, int64_t, int64_t target, int64_t) {
  CDBUBindList b;
  b.AddInt64(target);
  b.AddInt64(aid);
  return tx->UpdatePrepared("UPDATE nrvn_s_alert SET assigned_to=? WHERE aid=?", &b, c.step);
}

int Failed(CWebRequest* request, CDBU* db, const CDBUTransaction& tx, const Change& c, int64_t aid) {
  const bool unknown = CDBUTransaction::CommitOutcomeUnknownOnThisThread() != 0 || tx.OutcomeUnknown();
  LogPrintf("[db] incident NV-%lld %s: %s (%s)", static_cast<long long>(aid), c.verb, tx.FailureText().c_str(),
            unknown ? "outcome unknown (the connection was lost during COMMIT)" : "nothing was changed");
  // A lost connection leaves the operator to look before trying again.
  const bool lost = unknown || CDBU::LostOnThisThread(db) != 0;
  return Answer(request,
                TicketErrorJson("failed", DbFailureSentence("Nothing was changed: ", tx.FailureText(), lost) + "."));
}

// The common frame after the checks: begin, change, note, commit, audit.
// target is the assignee (assign only); a target above 0 must be an active
// account.
int RunChange(CWebRequest* request, CDBU* db, const Change& c, int64_t aid, int64_t uid, int64_t target,
              const std::string& actor, int64_t now, bool checkTarget) {
  bool changed = false;
  {
    CDBUTransaction tx(db);
    if (tx.Begin() < 0) return Failed(request, db, tx, c, aid);
    if (checkTarget && target > 0) {
      int64_t active = 0;
      const int found = tx.SelectFirstInt64(
          "SELECT COUNT(*) FROM nrvn_s_user WHERE uid=" + Int64ToText(target) + " AND COALESCE(is_active,1)=1", &active,
          c.step);
      if (found < 0) return Failed(request, db, tx, c, aid);
      if (active <= 0) {
        tx.Rollback();
        return Answer(request, "{\"ok\":false,\"error\":\"bad_uid\"}");
      }
    }
    const int rows = c.run(&tx, db, c, aid, uid, target, now);
    if (tx.NoteResult(rows < 0 ? -1 : 0, c.step) < 0) return Failed(request, db, tx, c, aid);
    if (rows > 0) {
      int64_t inserted = 0;
      const int rc = AddAlertComment(db, actor, aid, c.note, now, &inserted, c.noteKind);
      if (tx.NoteResult(rc < 0 ? -1 : 0, "writing the timeline note") < 0) return Failed(request, db, tx, c, aid);
      if (tx.Commit() < 0) return Failed(request, db, tx, c, aid);
      changed = true;
    } else {
      if (tx.Rollback() < 0) return Failed(request, db, tx, c, aid);
    }
    tx.Release();
  }
  if (!changed) return Answer(request, "{\"ok\":false,\"error\":\"not_actionable\"}");
  AuditLogWrite(db, c.auditAction, uid, "alert", Int64ToText(aid), c.auditDetail, now);
  return Answer(request, "{\"ok\":true}");
}

// ack, clear and reopen: the checks and the actor, then the frame.
int Simple(CWebRequest* request, CDBU* db, int64_t uid, int64_t now, Change c,
           std::string (*note)(const std::string& actor),
           std::string (*detail)(int64_t aid, const std::string& actor)) {
  if (request->ReadForm() == 1 && request->Status() >= 400) return 0;
  if (!db) return Answer(request, DbWriteFailureJson("no_db", db, "Nothing was changed"));
  const int64_t aid = FormAid(request, "aid");
  if (aid <= 0) return Answer(request, "{\"ok\":false,\"error\":\"bad_aid\"}");
  std::string actor;
  if (TicketActorName(db, &actor, uid) < 0) {
    return Answer(request,
                  TicketErrorJson("read_failed", "Nothing was changed: your account could not be read from the product database. Try again."));
  }
  c.note = note(actor);
  c.auditDetail = detail(aid, actor);
  return RunChange(request, db, c, aid, uid, 0, actor, now, false);
}

}  // namespace

int TicketAck(CWebRequest* request, CDBU* db, int64_t uid, int64_t now) {
  Change c{"acknowledge", "acknowledging the incident", "", kNoteKindAck, "alert.ack", "", RunAck};
  return Simple(
      request, db, uid, now, c,
      [](const std::string& a) { return "[ack] Acknowledged — assigned to " + a + ". Repeat notifications stop."; },
      [](int64_t aid, const std::string& a) { return "acknowledged NV-" + Int64ToText(aid) + ", assigned to " + a; });
}

int TicketClear(CWebRequest* request, CDBU* db, int64_t uid, int64_t now) {
  Change c{"clear", "clearing the incident", "", kNoteKindCleared, "alert.clear", "", RunClear};
  return Simple(
      request, db, uid, now, c, [](const std::string& a) { return "[cleared] Cleared by " + a + "."; },
      [](int64_t aid, const std::string&) { return "cleared NV-" + Int64ToText(aid) + " by hand"; });
}

int TicketReopen(CWebRequest* request, CDBU* db, int64_t uid, int64_t now) {
  Change c{"reopen", "reopening the incident", "", kNoteKindReopened, "alert.reopen", "", RunReopen};
  return Simple(
      request, db, uid, now, c,
      [](const std::string& a) { return "[reopened] Reopened by " + a + ". The alert is active again."; },
      [](int64_t aid, const std::string&) { return "reopened NV-" + Int64ToText(aid) + " (was cleared)"; });
}

int TicketAssign(CWebRequest* request, CDBU* db, int64_t uid, const std::string& tier, int64_t now) {
  if (request->ReadForm() == 1 && request->Status() >= 400) return 0;
  if (!db) return Answer(request, DbWriteFailureJson("no_db", db, "Nothing was changed"));
  const int64_t aid = FormAid(request, "aid");
  if (aid <= 0) return Answer(request, "{\"ok\":false,\"error\":\"bad_aid\"}");
  const std::string uidText = GetFormFieldString(request, "uid");
  const int64_t target = uidText.empty() ? uid : FormAid(request, "uid");
  if (target < 0) return Answer(request, "{\"ok\":false,\"error\":\"bad_uid\"}");
  if (TierRank(tier) < 2 && target != uid) return RequireTier(request, 2);
  static const char kAccounts[] = "Nothing was changed: the accounts could not be read from the product database. Try again.";
  std::string actor;
  if (TicketActorName(db, &actor, uid) < 0) return Answer(request, TicketErrorJson("read_failed", kAccounts));
  std::string targetName = "nobody";
  if (target > 0 && TicketActorName(db, &targetName, target) < 0) {
    return Answer(request, TicketErrorJson("read_failed", kAccounts));
  }
  Change c{"assign",
           "assigning the incident",
           "[assigned] Assigned to " + targetName + ".",
           kNoteKindAssigned,
           "alert.assign",
           "assigned NV-" + Int64ToText(aid) + " to " + targetName,
           RunAssign};
  return RunChange(request, db, c, aid, uid, target, actor, now, true);
}

int TicketComment(CWebRequest* request, CDBU* db, int64_t uid, int64_t now) {
  if (request->ReadForm() == 1 && request->Status() >= 400) return 0;
  if (!db) return Answer(request, DbWriteFailureJson("no_db", db, "Nothing was changed"));
  const int64_t aid = FormAid(request, "aid");
  const std::string body = GetFormFieldString(request, "body");
  if (aid <= 0 || body.empty()) return Answer(request, "{\"ok\":false,\"error\":\"bad_args\"}");
  std::string actor;
  if (TicketActorName(db, &actor, uid) < 0) {
    return Answer(request,
                  TicketErrorJson("read_failed", "The note was not saved: your account could not be read from the product database. Try again."));
  }
  int64_t rows = 0;
  if (AddAlertComment(db, actor, aid, body, now, &rows, kNoteKindNote) != 0) {
    return Answer(request, DbWriteFailureJson("failed", db, "The note was not saved"));
  }
  if (rows <= 0) {
    return Answer(request, TicketErrorJson("not_found", "The note was not saved: incident NV-" + Int64ToText(aid) +
                                                            " is not in the product database."));
  }
  AuditLogWrite(db, "alert.comment", uid, "alert", Int64ToText(aid), "added a note to NV-" + Int64ToText(aid), now);
  return Answer(request, "{\"ok\":true}");
}
