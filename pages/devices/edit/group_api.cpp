// The groups API: create a group or subgroup with its rules, rename a group
// and replace its rules, delete a group with its members moved up. Every
// change is one transaction; a refused rule leaves nothing behind.
#include <string>
#include <vector>

#include "inventory/devices/group_rules.h"
#include "pages/devices/edit/inventory_edit_api.h"
#include "pages/frame/form_read.h"
#include "service/text/json_text.h"
#include "service/log/log.h"
#include "storage/audit_log_write.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_transaction.h"
#include "service/log/log_text.h"
#include "web/server/request_timing.h"
#include "web/server/web_request.h"

namespace {

constexpr const char kLostCommit[] = "outcome unknown (the connection was lost during COMMIT)";
constexpr const char kReadFailed[] =
    "{\"ok\":false,\"error\":\"read_failed\",\"message\":\"Nothing changed: the group could not be read from the "
    "database. Try again.\"}";
constexpr const char kBuiltinGroup[] =
    "{\"ok\":false,\"error\":\"builtin_group\",\"message\":\"This is a built-in monitoring device and cannot be "
    "removed or un-monitored.\"}";

int Send(CWebRequest* request, const std::string& body) {
  return request->SendJson(body.data(), static_cast<int>(body.size()));
}

std::string Id(int64_t v) { return std::to_string(static_cast<long long>(v)); }

int64_t FormNumber(CWebRequest* request, const char* name) {
  return ParseDecimalInt64(GetFormFieldString(request, name));
}

// The first refusal among the subnet pieces, or empty.
std::string SubnetRefusal(const std::vector<std::string>& pieces) {
  for (const std::string& piece : pieces) {
    if (!IsCidrText(piece)) {
      std::string body = "{\"ok\":false,\"error\":\"bad_cidr\",\"message\":\"";
      JsonEscapeAppend(&body, piece);
      body += " is not a valid CIDR range (expected something like 10.1.0.0/16).\"}";
      return body;
    }
    if (FormTextUnits(piece) > 128) return TooLongJson("subnet rule", 128);
  }
  return std::string();
}

// 1 a group of that id exists, 0 not, -1 the read failed.
int GroupExists(CDBU* db, int64_t gid) {
  int64_t count = 0;
  const std::string sql = "SELECT COUNT(*) FROM nrvn_s_device WHERE did = " + Id(gid) +
                          " AND COALESCE(node_kind,'device')='group'";
  if (CDBU::SelectFirstInt64(db, sql, &count) < 0) return -1;
  return count > 0 ? 1 : 0;
}

std::string FailureSentence(CDBU* db, const char* prefix, const std::string& detail) {
  std::string body = "\"";
  JsonEscapeAppend(&body, DbFailureSentence(prefix, detail, CDBU::LostOnThisThread(db) != 0) + ".");
  return body + "\"";
}

bool OutcomeUnknown(const CDBUTransaction& tx, CDBU* db) {
  return tx.OutcomeUnknown() || CDBUTransaction::CommitOutcomeUnknownOnThisThread() != 0 ||
         CDBU::LostOnThisThread(db) != 0;
}

void NoteRule(CDBUTransaction* tx, CDBU* db, const char* kind, int64_t gid, const std::string& value,
              const char* step) {
  if (!tx->FailureText().empty()) return;
  tx->NoteResult(AddGroupRule(db, kind, gid, value), step);
}

struct new_group_t {
  std::string name;
  int64_t parent = 0;
  std::vector<std::string> subnets;
  int64_t pbid = 0;
  int64_t dtid = 0;
  std::vector<int64_t> manual;
};

// The group and its rules in one transaction: the new gid, or 0 with the
// answer already sent.
int64_t CreateGroupWithRules(CWebRequest* request, const nv_discovery_api_t& api, const new_group_t& group) {
  CDBUTransaction tx(api.db);
  CDBU::ClearLostOnThisThread(api.db);
  int64_t gid = 0;
  if (tx.Begin() == 0) {
    gid = CreateGroup(api.db, group.name, group.parent);
    tx.NoteResult(gid > 0 ? 0 : -1, "creating the group");
    for (const std::string& piece : group.subnets) NoteRule(&tx, api.db, "subnet", gid, piece, "adding a subnet rule");
    if (group.pbid > 0) NoteRule(&tx, api.db, "probe", gid, Id(group.pbid), "adding the probe rule");
    if (group.dtid > 0) NoteRule(&tx, api.db, "devtype", gid, Id(group.dtid), "adding the device-type rule");
    for (int64_t did : group.manual) NoteRule(&tx, api.db, "manual", gid, Id(did), "adding a manual pin");
    if (tx.FailureText().empty()) tx.Commit();
  }
  if (tx.Committed()) return gid;
  const std::string detail = tx.FailureText().empty() ? "the database could not store the group" : tx.FailureText();
  LogPrintf("[group] create of group \"%s\" FAILED, %s: %s\n", LogSafeText(group.name).c_str(),
            OutcomeUnknown(tx, api.db) ? kLostCommit : "nothing was created", detail.c_str());
  tx.Rollback();
  Send(request, "{\"ok\":false,\"error\":\"create_failed\",\"message\":" +
                    FailureSentence(api.db, "Nothing was created: ", detail) + "}");
  return 0;
}

}  // namespace

int BuiltinGuidCheck(CDBU* db, int64_t did) {
  const std::string sql = "SELECT COALESCE(guid,'') FROM nrvn_s_device WHERE did=" + Id(did);
  std::string guid;
  if (!db || CDBU::SelectFirstText(db, sql, &guid) < 0) return -1;
  while (!guid.empty() && (guid.back() == ' ' || guid.back() == '\t')) guid.pop_back();
  return guid.size() >= 8 && guid.compare(0, 8, "norvane-") == 0 ? 1 : 0;
}

int ApiGroupCreate(CWebRequest* request, const nv_discovery_api_t& api) {
  if (request->ReadFormRefused()) return 0;
  new_group_t group;
  group.name = GetFormFieldString(request, "name");
  group.parent = FormNumber(request, "parent");
  if (group.name.empty())
    return Send(request, "{\"ok\":false,\"error\":\"name_required\",\"message\":\"Enter a name.\"}");
  if (FormTextUnits(group.name) > 256) return Send(request, TooLongJson("group name", 256));
  group.subnets = SplitSubnetField(GetFormFieldString(request, "subnets"));
  const std::string refusal = SubnetRefusal(group.subnets);
  if (!refusal.empty()) return Send(request, refusal);
  if (group.parent != 0) {
    const int exists = group.parent > 0 ? GroupExists(api.db, group.parent) : 0;
    if (exists < 0) return Send(request, kReadFailed);
    if (exists == 0)
      return Send(request,
                  "{\"ok\":false,\"error\":\"bad_parent\",\"message\":\"The chosen parent group does not exist: it may "
                  "have been removed.\"}");
  }
  group.pbid = FormNumber(request, "pbid");
  group.manual = ParseIdList(GetFormFieldString(request, "manual"));
  const int64_t gid = CreateGroupWithRules(request, api, group);
  if (gid <= 0) return 1;
  ApplyGroupRules(api.db, nullptr);
  AuditLogWrite(api.db, "rule.create", api.uid, "rule", Id(gid), "created group \"" + group.name + "\"", api.now);
  return Send(request, "{\"ok\":true,\"gid\":" + Id(gid) + "}");
}

int ApiSubgroupCreate(CWebRequest* request, const nv_discovery_api_t& api) {
  if (request->ReadFormRefused()) return 0;
  new_group_t group;
  group.name = GetFormFieldString(request, "name");
  group.parent = FormNumber(request, "parent");
  if (group.name.empty() || group.parent <= 0)
    return Send(request,
                "{\"ok\":false,\"error\":\"name_and_parent_required\",\"message\":\"Enter a name and choose a parent "
                "group.\"}");
  if (FormTextUnits(group.name) > 256) return Send(request, TooLongJson("group name", 256));
  const int exists = GroupExists(api.db, group.parent);
  if (exists < 0) return Send(request, kReadFailed);
  if (exists == 0)
    return Send(request,
                "{\"ok\":false,\"error\":\"bad_parent\",\"message\":\"The chosen parent group does not exist: it may "
                "have been removed.\"}");
  group.dtid = FormNumber(request, "dtid");
  group.manual = ParseIdList(GetFormFieldString(request, "manual"));
  const int64_t gid = CreateGroupWithRules(request, api, group);
  if (gid <= 0) return 1;
  ApplyGroupRules(api.db, nullptr);
  AuditLogWrite(api.db, "rule.create", api.uid, "rule", Id(gid),
                "created subgroup \"" + group.name + "\" under " + Id(group.parent), api.now);
  return Send(request, "{\"ok\":true,\"gid\":" + Id(gid) + "}");
}

int ApiGroupUpdate(CWebRequest* request, const nv_discovery_api_t& api) {
  if (request->ReadFormRefused()) return 0;
  const int64_t gid = FormNumber(request, "gid");
  const std::string name = GetFormFieldString(request, "name");
  if (gid <= 0)
    return Send(
        request,
        "{\"ok\":false,\"error\":\"gid_required\",\"message\":\"No group was named: the request has no group id.\"}");
  if (name.empty()) return Send(request, "{\"ok\":false,\"error\":\"name_required\",\"message\":\"Enter a name.\"}");
  if (FormTextUnits(name) > 256) return Send(request, TooLongJson("group name", 256));
  const int builtin = BuiltinGuidCheck(api.db, gid);
  if (builtin < 0) return Send(request, kReadFailed);
  if (builtin == 1) return Send(request, kBuiltinGroup);
  const int exists = GroupExists(api.db, gid);
  if (exists < 0) return Send(request, kReadFailed);
  if (exists == 0)
    return Send(
        request,
        "{\"ok\":false,\"error\":\"not_a_group\",\"message\":\"There is no such group: it may have been removed.\"}");
  const std::vector<std::string> subnets = SplitSubnetField(GetFormFieldString(request, "subnets"));
  const std::string refusal = SubnetRefusal(subnets);
  if (!refusal.empty()) return Send(request, refusal);
  std::string oldName;
  if (CDBU::SelectFirstText(api.db, "SELECT COALESCE(display_name,'') FROM nrvn_s_device WHERE did = " + Id(gid),
                            &oldName) < 0)
    return Send(request, kReadFailed);
  const std::vector<int64_t> manual = ParseIdList(GetFormFieldString(request, "manual"));
  const int64_t pbid = FormNumber(request, "pbid");
  const int64_t dtid = FormNumber(request, "dtid");

  CDBU::ClearLostOnThisThread(api.db);
  CDBUTransaction tx(api.db);
  std::vector<int64_t> oldRules;
  bool ok = tx.Begin() == 0;
  if (ok) {
    CDBUBindList binds;
    binds.AddText(name.data(), static_cast<int32_t>(name.size()));
    ok = tx.UpdatePrepared("UPDATE nrvn_s_device SET display_name = ? WHERE did = " + Id(gid) +
                               " AND COALESCE(node_kind,'device')='group'",
                           &binds, "renaming the group") >= 0;
  }
  ok = ok && tx.SelectInt64List("SELECT grid FROM nrvn_s_group_rule WHERE gid = " + Id(gid), &oldRules,
                                "reading the group's rules") >= 0;
  if (ok) {
    for (const std::string& piece : subnets) NoteRule(&tx, api.db, "subnet", gid, piece, "adding a subnet rule");
    if (pbid > 0) NoteRule(&tx, api.db, "probe", gid, Id(pbid), "adding the probe rule");
    if (dtid > 0) NoteRule(&tx, api.db, "devtype", gid, Id(dtid), "adding the device-type rule");
    for (int64_t did : manual) NoteRule(&tx, api.db, "manual", gid, Id(did), "adding a manual pin");
    ok = tx.FailureText().empty();
  }
  for (size_t i = 0; ok && i < oldRules.size(); ++i) {
    ok = tx.Delete("DELETE FROM nrvn_s_group_rule WHERE grid = " + Id(oldRules[i]) + " AND gid = " + Id(gid),
                   "removing a replaced rule") >= 0;
  }
  ok = ok && tx.Commit() == 0;
  if (!ok) {
    const std::string detail =
        tx.FailureText().empty() ? "the database could not store the edit" : tx.FailureText();
    LogPrintf("[group] update of group %lld FAILED, %s: %s\n", static_cast<long long>(gid),
              OutcomeUnknown(tx, api.db) ? kLostCommit : "nothing changed", detail.c_str());
    tx.Rollback();
    return Send(request, "{\"ok\":false,\"error\":\"save_failed\",\"message\":" +
                             FailureSentence(api.db, "Nothing changed: ", detail) + "}");
  }
  ApplyGroupRules(api.db, nullptr);
  AuditLogWrite(api.db, "rule.update", api.uid, "rule", Id(gid),
                "updated group " + Id(gid) + " (\"" + oldName + "\" -> \"" + name + "\", " +
                    std::to_string(subnets.size()) + " subnet rule(s))",
                api.now);
  return Send(request, "{\"ok\":true}");
}

int ApiGroupDelete(CWebRequest* request, const nv_discovery_api_t& api) {
  if (request->ReadFormRefused()) return 0;
  const int64_t gid = FormNumber(request, "gid");
  if (gid <= 0)
    return Send(
        request,
        "{\"ok\":false,\"error\":\"gid_required\",\"message\":\"No group was named: the request has no group id.\"}");
  const int builtin = BuiltinGuidCheck(api.db, gid);
  if (builtin < 0) return Send(request, kReadFailed);
  if (builtin == 1) return Send(request, kBuiltinGroup);
  CDBU::ClearLostOnThisThread(api.db);
  CDBUTransaction tx(api.db);
  if (tx.Begin() != 0) {
    std::string body = "{\"ok\":false,\"error\":\"delete_failed\",\"message\":\"Nothing was deleted: ";
    JsonEscapeAppend(&body, tx.FailureText());
    return Send(request, body + ". Try again.\"}");
  }
  int64_t parent = 0;
  const int found = tx.SelectFirstInt64("SELECT COALESCE(parent_device_id,0) FROM nrvn_s_device WHERE did = " +
                                            Id(gid) + " AND COALESCE(node_kind,'device')='group'",
                                        &parent, "reading the group");
  if (found < 0) {
    tx.Rollback();
    return Send(request, kReadFailed);
  }
  if (found == 0) {
    tx.Fail("not a group");
    tx.Rollback();
    return Send(
        request,
        "{\"ok\":false,\"error\":\"not_a_group\",\"message\":\"There is no such group: it may have been removed.\"}");
  }
  bool ok = tx.Update("UPDATE nrvn_s_device SET parent_device_id = " + Id(parent) +
                          " WHERE COALESCE(parent_device_id,0) = " + Id(gid),
                      "moving the group's members up") >= 0;
  ok = ok && tx.Delete("DELETE FROM nrvn_s_group_rule WHERE gid = " + Id(gid), "removing the group's rules") >= 0;
  ok = ok && tx.Delete("DELETE FROM nrvn_s_device WHERE did = " + Id(gid) + " AND COALESCE(node_kind,'device')='group'",
                       "removing the group") >= 0;
  ok = ok && tx.Commit() == 0;
  if (!ok) {
    LogPrintf("[group] delete of group %lld FAILED, %s: %s\n", static_cast<long long>(gid),
              OutcomeUnknown(tx, api.db) ? kLostCommit : "nothing was deleted", tx.FailureText().c_str());
    tx.Rollback();
    return Send(request, "{\"ok\":false,\"error\":\"delete_failed\",\"message\":" +
                             FailureSentence(api.db, "Nothing was deleted: ", tx.FailureText()) + "}");
  }
  ApplyGroupRules(api.db, nullptr);
  AuditLogWrite(api.db, "rule.delete", api.uid, "rule", Id(gid),
                "deleted group " + Id(gid) + " (children reparented to its parent)", api.now);
  return Send(request, "{\"ok\":true}");
}
