// The device edit API: delete a device that never gathered data, retire
// and un-retire, the hand-chosen upstream parent, moves in the tree (every
// changed row in one transaction) and devices added by hand.
#include <climits>
#include <string>
#include <vector>

#include "inventory/catalog/operator_texts.h"
#include "inventory/devices/builtin_devices.h"
#include "inventory/devices/device_dependencies.h"
#include "inventory/devices/device_tree.h"
#include "inventory/devices/group_rules.h"
#include "inventory/devices/ingest_store.h"
#include "inventory/devices/lifecycle/device_removal.h"
#include "inventory/devices/lifecycle/device_retirement.h"
#include "pages/devices/edit/inventory_edit_api.h"
#include "pages/frame/form_read.h"
#include "poll/engine/local_probe.h"
#include "probes/central/plans/plan_versions.h"
#include "service/log/log.h"
#include "service/net/address_text.h"
#include "service/text/json_text.h"
#include "storage/audit_log_write.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_sequence_hold.h"
#include "storage/dbu/dbu_transaction.h"
#include "web/server/request_timing.h"
#include "web/server/db_read_failure.h"
#include "web/server/web_request.h"

namespace {

constexpr const char kLostCommit[] = "outcome unknown (the connection was lost during COMMIT)";
constexpr const char kBuiltinSentence[] =
    "This is a built-in monitoring device and cannot be removed or un-monitored.";

int Send(CWebRequest* request, const std::string& body) {
  return request->SendJson(body.data(), static_cast<int>(body.size()));
}

std::string Id(int64_t v) { return std::to_string(static_cast<long long>(v)); }

int64_t FormNumber(CWebRequest* request, const char* name) {
  return ParseDecimalInt64(GetFormFieldString(request, name));
}

std::string Escaped(std::string_view text) {
  std::string out;
  JsonEscapeAppend(&out, text);
  return out;
}

std::string Failure(const char* error, CDBU* db, const char* prefix, const std::string& detail) {
  return std::string("{\"ok\":false,\"error\":\"") + error + "\",\"message\":\"" +
         Escaped(DbFailureSentence(prefix, detail, CDBU::LostOnThisThread(db) != 0) + ".") + "\"}";
}

const char* OutcomeWord(CDBU* db, const char* own) {
  return CDBU::LostOnThisThread(db) != 0 || CDBUTransaction::CommitOutcomeUnknownOnThisThread() != 0 ? kLostCommit
                                                                                                       : own;
}

}  // namespace

int ApiDeviceDelete(CWebRequest* request, const nv_discovery_api_t& api) {
  if (request->ReadFormRefused()) return 0;
  const int64_t did = FormNumber(request, "did");
  if (did <= 0)
    return Send(
        request,
        "{\"ok\":false,\"error\":\"did_required\",\"message\":\"No device was named: the request has no device id.\"}");
  DeviceDeleteVerdict verdict;
  DeleteDevice(api.db, api.probe ? api.probe->GetTsdbStoreSet() : nullptr,
               api.probe ? api.probe->GetEventStore() : nullptr, did, &verdict);
  if (verdict.code != DeviceDeleteVerdict::kDeletable) {
    return Send(request, "{\"ok\":false,\"error\":\"not_eligible\",\"message\":\"" + Escaped(verdict.message) + "\"}");
  }
  // The removal also clears the device's map position, whose table is
  // made on the first saved position: make it first so a fresh inventory
  // can delete too.
  CIngestStoreCDBU(api.db).EnsureMapPositionTable();
  CDBU::ClearLostOnThisThread(api.db);
  std::string failure;
  if (RemoveDeviceRow(api.db, &failure, did) != 0) {
    const std::string detail = failure.empty() ? "the database could not complete the delete" : failure;
    LogPrintf("[device] delete of device %lld FAILED, %s: %s\n", static_cast<long long>(did),
              OutcomeWord(api.db, "nothing was deleted"), detail.c_str());
    return Send(request, Failure("delete_failed", api.db, "Nothing was deleted: ", detail));
  }
  AuditLogWrite(api.db, "device.remove", api.uid, "device", Id(did),
                "deleted device " + Id(did) + " (never monitored, no stored history)", api.now);
  return Send(request, "{\"ok\":true}");
}

int ApiDeviceRetire(CWebRequest* request, const nv_discovery_api_t& api) {
  if (request->ReadFormRefused()) return 0;
  const int64_t did = FormNumber(request, "did");
  if (did <= 0)
    return Send(
        request,
        "{\"ok\":false,\"error\":\"did_required\",\"message\":\"No device was named: the request has no device id.\"}");
  if (IsBuiltinDevice(api.db, did)) {
    return Send(request, std::string("{\"ok\":false,\"error\":\"builtin\",\"message\":\"") + kBuiltinSentence + "\"}");
  }
  CDBU::ClearLostOnThisThread(api.db);
  std::string failure;
  if (RetireDevice(api.db, &failure, did, api.now) != 0) {
    if (failure.empty()) {
      return Send(request, "{\"ok\":false,\"error\":\"retire_failed\",\"message\":\"Nothing changed: only a device "
                           "of the inventory is retired, not a group or one that is gone.\"}");
    }
    LogPrintf("[device] retire of device %lld FAILED, %s: %s\n", static_cast<long long>(did),
              OutcomeWord(api.db, "nothing changed"), failure.c_str());
    return Send(request, Failure("retire_failed", api.db, "Nothing changed: ", failure));
  }
  ApplyGroupRules(api.db, nullptr);
  BumpProbePlanForDevice(api.db, did);  // its remote probes stop collecting it
  AuditLogWrite(api.db, "device.update", api.uid, "device", Id(did),
                "retired device " + Id(did) + " (monitoring stopped, history kept)", api.now);
  return Send(request, "{\"ok\":true}");
}

int ApiDeviceUnretire(CWebRequest* request, const nv_discovery_api_t& api) {
  if (request->ReadFormRefused()) return 0;
  const int64_t did = FormNumber(request, "did");
  if (did <= 0)
    return Send(
        request,
        "{\"ok\":false,\"error\":\"did_required\",\"message\":\"No device was named: the request has no device id.\"}");
  std::string failure;
  if (UnretireDevice(api.db, &failure, did) != 0) {
    if (failure.empty())
      return Send(request,
                  "{\"ok\":false,\"error\":\"not_retired\",\"message\":\"That device is not retired, so there is "
                  "nothing to restore.\"}");
    return Send(request, "{\"ok\":false,\"error\":\"unretire_failed\",\"message\":\"Nothing changed: " +
                             Escaped(failure) + ". Try again.\"}");
  }
  ApplyGroupRules(api.db, nullptr);
  AuditLogWrite(api.db, "device.update", api.uid, "device", Id(did),
                "un-retired device " + Id(did) + " (still not monitored)", api.now);
  return Send(request, "{\"ok\":true}");
}

int ApiDeviceSetParent(CWebRequest* request, const nv_discovery_api_t& api) {
  if (request->ReadFormRefused()) return 0;
  const std::vector<int64_t> dids = ParseIdList(GetFormFieldString(request, "dids"));
  const std::string mode = GetFormFieldString(request, "mode");
  if (dids.empty())
    return Send(request, "{\"ok\":false,\"error\":\"no_devices\",\"message\":\"No device was chosen.\"}");
  int64_t parent = 0;
  int rc = 0;
  if (mode == "manual") {
    parent = FormNumber(request, "parent");
    if (parent <= 0)
      return Send(request,
                  "{\"ok\":false,\"error\":\"parent_required\",\"message\":\"Choose the parent for the devices.\"}");
    rc = DependencySetManualMany(api.db, dids, parent);
  } else {
    rc = DependencyClearManual(api.db, dids);
  }
  if (rc != 0) {
    return Send(request,
                Failure("update_failed", api.db, "Not every device was changed: ", DbWriteFailureOf(api.db).reason));
  }
  const std::string count = FormatCountNoun(static_cast<long long>(dids.size()), "device", "devices");
  AuditLogWrite(api.db, "device.update", api.uid, "device", "",
                parent > 0 ? "set upstream parent " + Id(parent) + " on " + count
                           : "restored automatic upstream on " + count,
                api.now);
  return Send(request, "{\"ok\":true}");
}

int ApiDeviceMove(CWebRequest* request, const nv_discovery_api_t& api) {
  if (request->ReadFormRefused()) return 0;
  const int64_t did = FormNumber(request, "did");
  const int64_t destination = FormNumber(request, "dest_parent_id");
  const int64_t rawPosition = FormNumber(request, "position");
  const int32_t position = static_cast<int32_t>(rawPosition > INT_MAX ? INT_MAX : rawPosition < INT_MIN ? INT_MIN
                                                                                                         : rawPosition);
  if (did <= 0)
    return Send(
        request,
        "{\"ok\":false,\"error\":\"bad_did\",\"message\":\"No device was named: the request has no device id.\"}");
  if (IsBuiltinDevice(api.db, did)) {
    return Send(request,
                std::string("{\"ok\":false,\"error\":\"builtin_device\",\"message\":\"") + kBuiltinSentence + "\"}");
  }
  // The tree is read, changed and written under one hold of the inventory's
  // sequence lock: a second move (or an ingest placing new devices) between
  // the read and the write would otherwise be overwritten with stale
  // sibling numbers.
  CDBUSequenceHold inventory(api.db);
  DeviceTree tree;
  if (DeviceTreeLoad(api.db, &tree) < 0) {
    // not read is not a move the tree refuses
    return Send(request, "{\"ok\":false,\"error\":\"read_failed\",\"message\":\"" +
                             Escaped(std::string("Nothing changed: the device tree could not be read (") +
                                     DbReadFailureReason(api.db) + "). Try again.") +
                             "\"}");
  }
  DeviceTreeMoveRequest move;
  move.did = did;
  move.destination = destination;
  move.position = position;
  if (DeviceTreeMove(&tree, move) != 0)
    return Send(request,
                "{\"ok\":false,\"error\":\"move_rejected\",\"message\":\"That move is not possible: a group cannot go "
                "into itself or below one of its own members.\"}");
  std::vector<DeviceRow> rows;
  for (DeviceTreeNode* node : tree.IndexOrder()) {
    if (!node->changed) continue;
    DeviceRow row;
    DeviceTreeNodeToRow(*node, &row);
    node->changed = 0;
    rows.push_back(std::move(row));
  }
  if (!rows.empty()) {
    CDBU::ClearLostOnThisThread(api.db);
    CDBUTransaction tx(api.db);
    bool ok = tx.Begin() == 0;
    static const std::string kSql = "UPDATE nrvn_s_device SET parent_device_id = ?, tree_sequence = ? WHERE did = ?";
    for (size_t i = 0; ok && i < rows.size(); ++i) {
      CDBUBindList binds;
      binds.AddInt64(rows[i].parent_device_id);
      binds.AddInt64(rows[i].tree_sequence);
      binds.AddInt64(rows[i].did);
      ok = tx.UpdatePrepared(kSql, &binds, "moving the device") >= 0;
    }
    ok = ok && tx.Commit() == 0;
    if (!ok) {
      const std::string detail =
          tx.FailureText().empty() ? "the database could not store the move" : tx.FailureText();
      LogPrintf("[device] move of device %lld FAILED, %s: %s\n", static_cast<long long>(did),
                tx.OutcomeUnknown() ? kLostCommit : OutcomeWord(api.db, "nothing changed"), detail.c_str());
      tx.Rollback();
      return Send(request, Failure("save_failed", api.db, "Nothing changed: ", detail));
    }
  }
  AuditLogWrite(api.db, "device.update", api.uid, "device", Id(did),
                "moved device " + Id(did) + " under " + Id(destination), api.now);
  return Send(request, "{\"ok\":true}");
}

int ApiDeviceAdd(CWebRequest* request, const nv_discovery_api_t& api) {
  if (request->ReadFormRefused()) return 0;
  const std::string name = GetFormFieldString(request, "display_name");
  const std::string address = GetFormFieldString(request, "primary_address");
  std::string kind = GetFormFieldString(request, "node_kind");
  if (name.empty())
    return Send(request,
                "{\"ok\":false,\"error\":\"name_required\",\"field\":\"device name\",\"message\":\"Enter a "
                "display name: it is how the device is listed in the tree. Nothing was added.\"}");
  if (kind.empty()) kind = "device";
  if (FormTextUnits(name) > 256) return Send(request, TooLongJson("device name", 256));
  if (FormTextUnits(address) > 64) return Send(request, TooLongJson("device address", 64));
  std::string why;
  if (!address.empty() && !IsDeviceAddressText(address, &why)) {
    return Send(request, "{\"ok\":false,\"error\":\"bad_address\",\"field\":\"device address\",\"message\":\"" +
                             Escaped("The address \"" + address + "\" cannot be dialled: " + why +
                                     ". Enter an IPv4 or IPv6 address or a host name, or leave it empty. Nothing was "
                                     "added.") +
                             "\"}");
  }
  if (FormTextUnits(kind) > 64) return Send(request, TooLongJson("device kind", 64));
  CIngestStoreCDBU store(api.db);
  if (!address.empty()) {
    const int64_t found = store.FindByPrimaryAddress(address);
    if (found < 0) {
      return Send(request,
                  "{\"ok\":false,\"error\":\"read_failed\",\"message\":\"Nothing was added: the existing devices "
                  "could not be read from the database. Try again.\"}");
    }
    if (found > 0)
      return Send(request,
                  "{\"ok\":false,\"error\":\"address_exists\",\"field\":\"device address\",\"message\":\"A device "
                  "with this address already exists: open it from the tree, or use another address. Nothing was "
                  "added.\"}");
  }
  const std::string guid = NextManualDeviceGuid(api.now);
  const int32_t sequence = store.NextRootSequence() + 1;
  const int64_t did = store.InsertCustomDevice(guid, name, address, kind, sequence);
  if (did <= 0) {
    return Send(request, Failure("insert_failed", api.db, "Nothing was added: ", DbWriteFailureOf(api.db).reason));
  }
  AuditLogWrite(api.db, "device.add", api.uid, "device", Id(did),
                "added device \"" + name + "\" (" + address + ")", api.now);
  return Send(request, "{\"ok\":true,\"did\":" + Id(did) + ",\"display_name\":\"" + Escaped(name) +
                           "\",\"primary_address\":\"" + Escaped(address) + "\",\"node_kind\":\"" + Escaped(kind) +
                           "\",\"status\":\"discovered\",\"is_custom\":1,\"parent_device_id\":0}");
}
