// Application rules: the loader with its status, the console's changes and
// the rule list.
#include "pages/flows/flow_app_rules.h"

#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "flows/apps/flow_apps.h"
#include "flows/apps/service_names.h"
#include "flows/flow_store.h"
#include "pages/flows/flow_reply_helpers.h"
#include "pages/flows/flows_handlers.h"
#include "pages/flows/flow_write_checks.h"
#include "pages/frame/form_read.h"
#include "pages/frame/page_routines.h"
#include "service/text/json_text.h"
#include "service/log/log.h"
#include "storage/audit_log_write.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_sequence_hold.h"
#include "storage/dbu/dbu_transaction.h"
#include "web/server/request_timing.h"
#include "web/server/web_request.h"

namespace {

constexpr char kCompileSql[] =
    "SELECT flid, subject, state, svalue, seq FROM nrvn_s_flow_list WHERE kind='app' AND pbid=0 ORDER BY seq, flid";
constexpr char kFailingSql[] = "SELECT flid, subject, state, svalue, seq FROM nrvn_s_flow_list_gone";
constexpr char kListSql[] =
    "SELECT flid, subject, state, svalue, seq, detail FROM nrvn_s_flow_list WHERE kind='app' AND pbid=0 ORDER BY "
    "seq, flid";
constexpr char kWhat[] = "the application rules could not be written to the database";
constexpr size_t kEntityIdMax = 64;  // nrvn_s_audit_log.entity_id

struct FlowAppRuleStatus {
  bool loaded = false;
  int64_t loaded_at = 0;
  int32_t rules = 0;
  int32_t skipped = 0;
  std::string skipped_why;
  bool failed = false;
  std::string why;
  bool warned = false;
  int64_t last_generation = 0;
};

std::mutex g_statusLock;
FlowAppRuleStatus g_status;
std::atomic<int64_t> g_generation{0};
std::atomic<bool> g_failReads{false};
std::atomic<void (*)()> g_readHook{nullptr};

std::string Who(const std::string& actor) { return actor.empty() ? std::string("operator") : actor; }

}  // namespace

int LoadFlowAppRules(FlowStore* store, CDBU* db, std::string* error) {
  if (error) error->clear();
  if (db == nullptr || store == nullptr) {
    if (error) *error = "no database or no flow store";
    return -1;
  }
  std::vector<FlowAppCompileRow> rows;
  std::string reason;
  bool readOk;
  int64_t generation;
  {
    CDBUSequenceHold hold(db);
    const char* sql = g_failReads.load() ? kFailingSql : kCompileSql;
    readOk = db->Select(sql, -1, ReadFlowAppCompileRow, &rows) >= 0;
    generation = ++g_generation;
    if (!readOk) {
      reason = "the database read of the application rules failed";
      const std::string text = db->LastErrorText();
      if (!text.empty()) reason += ": " + text;
    }
  }
  if (void (*hook)() = g_readHook.load()) hook();
  std::shared_ptr<nv_flowapp_table_t> table;
  std::string report;
  int compiled = -1;
  if (readOk) {
    compiled = FlowAppCompileRules(rows, &table, &report);
    if (compiled < 0) reason = "the application rules could not be compiled";
  }
  const bool ok = readOk && compiled >= 0;
  std::string warning;
  {
    std::lock_guard<std::mutex> lock(g_statusLock);
    FlowAppRuleStatus& s = g_status;
    if (generation <= s.last_generation) {
      if (s.loaded && !s.failed) return 0;
      if (error) *error = "a newer read of the application rules has not succeeded";
      return -1;
    }
    s.last_generation = generation;
    if (ok) {
      store->SetApplicationTable(table);
      s.rules = compiled;
      s.skipped = table ? table->notApplied : 0;
      s.loaded = true;
      s.failed = false;
      s.warned = false;
      s.skipped_why = report;
      s.why.clear();
      s.loaded_at = static_cast<int64_t>(time(nullptr));
    } else {
      s.failed = true;
      s.why = reason;
      if (!s.warned) {
        s.warned = true;
        warning = "[flows] WARNING: flow application rules could not be read (" +
                  (reason.empty() ? std::string("the read failed") : reason) + "); " +
                  (s.loaded ? "the application rules read before stay in force until the next save or service start"
                            : "flows are named by IANA service names only until the next save or service start");
      }
    }
  }
  if (!warning.empty()) LogPrintf("%s\n", warning.c_str());
  if (error) *error = ok ? std::string() : reason;
  return ok ? 0 : -1;
}

std::string FlowAppStatusJson() {
  std::lock_guard<std::mutex> lock(g_statusLock);
  const FlowAppRuleStatus& s = g_status;
  std::string out = std::string("{\"loaded\":") + (s.loaded ? "true" : "false") +
                    ",\"loaded_at\":" + std::to_string(s.loaded_at) + ",\"rules\":" + std::to_string(s.rules) +
                    ",\"skipped\":" + std::to_string(s.skipped) + ",\"skipped_why\":\"";
  JsonEscapeAppend(&out, s.skipped_why);
  out += std::string("\",\"failed\":") + (s.failed ? "true" : "false") + ",\"why\":\"";
  JsonEscapeAppend(&out, s.why);
  out += "\"}";
  return out;
}

std::string FlowAppStatusLine() {
  int32_t rules;
  {
    std::lock_guard<std::mutex> lock(g_statusLock);
    rules = g_status.rules;
  }
  return "[flows] flow applications: classification on; IANA service names of " + std::string(kFlowServiceNamesDate) +
         " (" + std::to_string(kFlowServiceNameCount) + " entries); " + std::to_string(rules) + " application rule" +
         (rules == 1 ? "" : "s") + " in force";
}

void ChangeFlowAppRule(CDBU* db, std::string* reply, FlowStore* store, int64_t uid, const std::string& actor,
                       const std::string& op, const std::string& flidText, const std::string& name,
                       const std::string& spec, const std::string& on, const std::string& note,
                       const std::string& dir, int64_t now) {
  const FlowAppRuleForm form = CheckFlowAppRuleForm(op, flidText, name, spec, on, note, dir);
  if (form.code != nullptr) {
    FlowErrorJson(reply, form.code, form.message);
    return;
  }
  if (db == nullptr) {
    FlowErrorJson(reply, "save_failed", std::string("Nothing was saved: ") + kWhat + " (no database connection). Try again.");
    return;
  }
  const char* userMarker = uid > 0 ? "?" : "NULL";
  const std::string who = Who(actor);
  int64_t flid = form.flid;
  const char* refusal = nullptr;  // a code of its own instead of save_failed
  std::string message;
  bool changed = false;
  bool ok = false;
  size_t count = 0;
  std::string entityName;  // the rule the change is about
  std::string failure;
  CDBU::ClearLostOnThisThread(db);
  {
    CDBUSequenceHold hold(db);
    CDBUTransaction tx(db);
    ok = [&] {
      if (tx.Begin() != 0) return false;
      std::vector<FlowListRow> rows;
      if (tx.Select(kListSql, ReadFlowListRow, &rows, ClearFlowListRows, "the application rules read") < 0)
        return false;
      count = rows.size();
      size_t at = rows.size();
      for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].flid == flid) at = i;
      if (flid > 0 && at == rows.size()) {
        refusal = "not_found";
        message = "Nothing was saved: that application rule is not in the list any more. Reload the page.";
        tx.Fail("no such application rule");
        return false;
      }
      std::string detail;
      if (op == "save") {
        const std::string lower = AsciiLowerCopy(form.name);
        for (const FlowListRow& r : rows) {
          if (r.flid != flid && AsciiLowerCopy(r.subject) == lower) {
            refusal = "dup_name";
            message = "Nothing was saved: another rule is already named \"" + form.name +
                      "\" (names are compared ignoring case).";
            tx.Fail("the name is taken");
            return false;
          }
        }
        entityName = form.name;
        const std::string ruleText = form.spec + (form.on ? "" : " (off)");
        if (flid == 0) {
          if (count >= static_cast<size_t>(kFlowAppRulesMax)) {
            refusal = "too_many";
            message = "Nothing was saved: at most " + std::to_string(kFlowAppRulesMax) +
                      " application rules are kept. Delete one you no longer need.";
            tx.Fail("too many application rules");
            return false;
          }
          int64_t m = 0;
          for (const FlowListRow& r : rows)
            if (r.seq > m) m = r.seq;
          const int64_t seq = (m / 10 + 1) * 10;
          CDBUBindList binds;
          binds.AddText("app");
          binds.AddText(form.name.c_str());
          binds.AddInt64(form.on ? 1 : 0);
          binds.AddText(form.spec.c_str());
          binds.AddInt64(seq);
          binds.AddText(note.data(), static_cast<int32_t>(note.size()));
          binds.AddInt64(now);
          if (uid > 0) binds.AddInt64(uid);
          if (tx.InsertPrepared(std::string("INSERT INTO nrvn_s_flow_list (kind, pbid, subject, state, svalue, seq, "
                                            "detail, updated_at, updated_by) VALUES (?, 0, ?, ?, ?, ?, ?, ?, ") +
                                    userMarker + ")",
                                &binds, &flid, "the application rule insert") < 0)
            return false;
          ++count;
          detail = "Flow application rule '" + form.name + "' saved by console user '" + who + "': " + ruleText +
                   " (was: no rule)";
        } else {
          const FlowListRow& old = rows[at];
          if (old.subject == form.name && old.svalue == form.spec && (old.state != 0) == form.on &&
              old.detail == note) {
            tx.Rollback();
            return true;
          }
          CDBUBindList binds;
          binds.AddText(form.name.c_str());
          binds.AddInt64(form.on ? 1 : 0);
          binds.AddText(form.spec.c_str());
          binds.AddText(note.data(), static_cast<int32_t>(note.size()));
          binds.AddInt64(now);
          if (uid > 0) binds.AddInt64(uid);
          binds.AddInt64(flid);
          if (tx.UpdatePrepared(std::string("UPDATE nrvn_s_flow_list SET subject=?, state=?, svalue=?, detail=?, "
                                            "updated_at=?, updated_by=") +
                                    userMarker + " WHERE kind='app' AND pbid=0 AND flid=?",
                                &binds, "the application rule update") < 0)
            return false;
          detail = "Flow application rule '" + form.name + "' saved by console user '" + who + "': " + ruleText +
                   " (was: '" + old.subject + "' " + old.svalue + (old.state != 0 ? "" : " (off)") + ")";
        }
      } else if (op == "delete") {
        const FlowListRow old = rows[at];
        CDBUBindList binds;
        binds.AddInt64(flid);
        if (tx.UpdatePrepared("DELETE FROM nrvn_s_flow_list WHERE kind='app' AND pbid=0 AND flid=?", &binds,
                              "the application rule delete") < 0)
          return false;
        --count;
        entityName = old.subject;
        detail = "Flow application rule '" + old.subject + "' deleted by console user '" + who + "' (was: " +
                 old.svalue + ")";
      } else {
        const int64_t target = static_cast<int64_t>(at) + (dir == "up" ? -1 : 1);
        if (target < 0 || target >= static_cast<int64_t>(count)) {
          tx.Rollback();
          return true;
        }
        entityName = rows[at].subject;
        std::swap(rows[at], rows[static_cast<size_t>(target)]);
        for (size_t i = 0; i < rows.size(); ++i) {
          const int64_t seq = static_cast<int64_t>(i + 1) * 10;
          if (rows[i].seq == seq) continue;
          CDBUBindList binds;
          binds.AddInt64(seq);
          binds.AddInt64(now);
          if (uid > 0) binds.AddInt64(uid);
          binds.AddInt64(rows[i].flid);
          if (tx.UpdatePrepared(std::string("UPDATE nrvn_s_flow_list SET seq=?, updated_at=?, updated_by=") +
                                    userMarker + " WHERE kind='app' AND pbid=0 AND flid=?",
                                &binds, "the application rule order") < 0)
            return false;
        }
        detail = "Flow application rule '" + entityName + "' moved " + dir + " by console user '" + who +
                 "' (now rule " + std::to_string(target + 1) + " of " + std::to_string(count) + ")";
      }
      changed = true;
      detail = ClipAuditDetail(detail);
      std::string entity = "flow application " + entityName;
      if (entity.size() > kEntityIdMax) entity.resize(kEntityIdMax);
      CDBUBindList audit;
      if (uid > 0) audit.AddInt64(uid);
      audit.AddText("settings.save");
      audit.AddText("setting");
      audit.AddText(entity.data(), static_cast<int32_t>(entity.size()));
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
    if (refusal != nullptr)
      FlowErrorJson(reply, refusal, message);
    else
      FlowErrorJson(reply, "save_failed", FlowSaveFailureSentence(kWhat, failure, CDBU::LostOnThisThread(db) != 0));
    return;
  }
  bool applied = true;
  if (changed) {
    std::string reason;
    applied = LoadFlowAppRules(store, db, &reason) == 0;
  }
  if (!changed)
    message = "Nothing changed.";
  else if (op == "save")
    message = "Saved. Traffic that arrives from now on is counted under " + form.name +
              "; minutes already stored keep the application they were counted under.";
  else if (op == "delete")
    message = "Deleted. Traffic that arrives from now on is no longer counted under " + entityName +
              "; minutes already stored keep the application they were counted under.";
  else
    message = "Moved. The order applies to traffic that arrives from now on.";
  if (!applied) message += " It applies once the application rules can be read back from the database.";
  *reply = std::string("{\"ok\":true,\"changed\":") + (changed ? "1" : "0") +
           ",\"applied\":" + (applied ? "true" : "false") + ",\"rules\":" + std::to_string(count) +
           ",\"flid\":" + std::to_string(flid) + ",\"message\":" + JsonQuote(message) + "}";
}

std::string FlowAppRulesJson(CDBU* db) {
  std::vector<FlowListRow> rows;
  bool failed = true;
  if (db != nullptr) {
    CDBUSequenceHold hold(db);
    failed = CDBU::SelectWithRetry(db, kListSql, -1, ReadFlowListRow, &rows, ClearFlowListRows) < 0;
  }
  std::string out = ",\"apps\":{\"rules\":[";
  for (size_t i = 0; i < rows.size(); ++i) {
    const FlowListRow& r = rows[i];
    if (i > 0) out += ",";
    // a stored rule that does not compile says why (the compile leaves it out)
    std::string problem;
    if (FlowAppCheckName(r.subject, nullptr, &problem) == 1) FlowAppParsePortList(r.svalue, nullptr, nullptr, &problem);
    out += "{\"flid\":" + std::to_string(r.flid) + ",\"name\":" + JsonQuote(r.subject) +
           ",\"spec\":" + JsonQuote(r.svalue) + ",\"on\":" + (r.state != 0 ? "1" : "0") +
           ",\"seq\":" + std::to_string(r.seq) + ",\"note\":" + JsonQuote(r.detail) +
           (problem.empty() ? std::string() : ",\"problem\":" + JsonQuote(problem)) + "}";
  }
  out += std::string("],\"read_failed\":") + (failed ? "true" : "false") + ",\"max\":" +
         std::to_string(kFlowAppRulesMax) + ",\"items_max\":" + std::to_string(kFlowAppPortItemsMax) +
         ",\"in_force\":" + FlowAppStatusJson() + "}";
  return out;
}

int PostFlowAppRule(CWebRequest* request, CDBU* db, FlowStore* store, int64_t uid) {
  if (request->ReadFormRefused()) return 0;
  const int64_t now = UnixTimeNow();
  const std::string dir = GetFormFieldString(request, "dir");
  const std::string note = GetFormFieldString(request, "note");
  const std::string on = GetFormFieldString(request, "on");
  const std::string spec = GetFormFieldString(request, "spec");
  const std::string name = GetFormFieldString(request, "name");
  const std::string flid = GetFormFieldString(request, "flid");
  const std::string op = GetFormFieldString(request, "op");
  const std::string actor = ConsoleUserName(db, uid);
  std::string reply;
  ChangeFlowAppRule(db, &reply, store, uid, actor, op, flid, name, spec, on, note, dir, now);
  return request->SendJson(reply.data(), static_cast<int>(reply.size()));
}

void FlowAppRulesFailReadsForTest(bool fail) { g_failReads.store(fail); }
void FlowAppRulesSetReadHookForTest(void (*hook)()) { g_readHook.store(hook); }
void FlowAppRulesResetStatusForTest() {
  std::lock_guard<std::mutex> lock(g_statusLock);
  const int64_t generation = g_status.last_generation;
  g_status = FlowAppRuleStatus();
  g_status.last_generation = generation;
}
