// Device retirement in one transaction, and its undoing.
#include "inventory/devices/lifecycle/device_retirement.h"

#include "inventory/devices/builtin_devices.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_transaction.h"

namespace {

std::string Id(int64_t id) { return std::to_string(static_cast<long long>(id)); }

void SetText(std::string* out, const std::string& text) {
  if (out) *out = text;
}

const std::string& RetiredGroupLookupSql() {
  static const std::string sql = std::string("SELECT did FROM nrvn_s_device WHERE guid='") + kRetiredGroupGuid + "'";
  return sql;
}

// Moves the children and the dependents of did to its parent and removes
// its own dependency row.
int HandChildrenToParent(CDBUTransaction& tx, int64_t did, int64_t parent) {
  if (tx.Update("UPDATE nrvn_s_device SET parent_device_id = " + Id(parent) +
                    " WHERE COALESCE(parent_device_id,0) = " + Id(did),
                "moving the child devices up") < 0)
    return -1;
  if (tx.Update("UPDATE nrvn_s_dependency SET parent_did = " + Id(parent) + " WHERE parent_did = " + Id(did),
                "moving the dependencies up") < 0)
    return -1;
  return tx.Delete("DELETE FROM nrvn_s_dependency WHERE did = " + Id(did), "removing the device's dependency") < 0 ? -1
                                                                                                                 : 0;
}

}  // namespace

int64_t EnsureRetiredGroup(CDBUTransaction* tx, int64_t now) {
  if (!tx) return 0;
  int64_t did = 0;
  const int found = tx->SelectFirstInt64(RetiredGroupLookupSql(), &did, "reading the Retired group");
  if (found < 0) return 0;
  if (found == 1 && did > 0) return did;
  static const std::string kInsert =
      std::string("INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, is_monitored, is_custom, "
                  "device_type_id, monitored_by_probe_id, first_discovered_at, last_seen_at, parent_device_id, "
                  "tree_sequence, node_kind) VALUES ('") +
      kRetiredGroupGuid + "', 'Retired', '', 'discovered', 0, 1, 0, 1, ?, ?, 0, " +
      std::to_string(kRetiredGroupSequence) + ", 'group')";
  CDBUBindList times;
  times.AddInt64(now);
  times.AddInt64(now);
  if (tx->InsertPrepared(kInsert, &times, nullptr, "creating the Retired group") < 0) return 0;
  did = 0;
  if (tx->SelectFirstInt64(RetiredGroupLookupSql(), &did, "reading the new Retired group") < 0) return 0;
  if (did > 0) return did;
  if (tx->FailureText().empty()) tx->Fail("the Retired group was not found after it was created");
  return 0;
}

int ClearDeviceLiveAlerts(CDBUTransaction* tx, int64_t did, int64_t now) {
  if (!tx) return -1;
  CDBUBindList binds;
  binds.AddInt64(now);
  binds.AddInt64(did);
  if (tx->UpdatePrepared("UPDATE nrvn_s_alert SET state='cleared', cleared_at=?, notify_pending=0 WHERE did=? AND "
                         "dpid=0 AND state IN ('active','acknowledged')",
                         &binds, "clearing the device's live alerts") < 0)
    return -1;
  binds.Clear();
  binds.AddInt64(now);
  binds.AddInt64(did);
  return tx->UpdatePrepared("UPDATE nrvn_s_alert SET state='cleared', cleared_at=?, notify_pending=0 WHERE dpid IN "
                            "(SELECT dpid FROM nrvn_s_device_parameter WHERE did=?) AND state IN "
                            "('active','acknowledged')",
                            &binds, "clearing the sensors' live alerts") < 0
             ? -1
             : 0;
}

int RetireDevice(CDBU* db, std::string* failure, int64_t did, int64_t now) {
  SetText(failure, "");
  if (!db || did <= 0) return -1;
  std::string guid;
  if (CDBU::SelectFirstText(db, "SELECT COALESCE(guid,'') FROM nrvn_s_device WHERE did = " + Id(did), &guid) < 0) {
    SetText(failure, "reading the device failed");
    return -1;
  }
  if (IsBuiltinDeviceGuid(TrimTrailingSpaces(guid))) return -1;

  CDBUTransaction tx(db);
  if (tx.Begin() != 0) {
    SetText(failure, tx.FailureText());
    return -1;
  }
  int64_t count = 0;
  if (tx.SelectFirstInt64("SELECT COUNT(*) FROM nrvn_s_device WHERE did = " + Id(did) +
                              " AND COALESCE(node_kind,'device')='device'",
                          &count, "reading the device") < 0) {
    SetText(failure, tx.FailureText());
    return -1;
  }
  if (count == 0) {
    tx.Fail("");
    return -1;
  }
  bool ok = false;
  do {
    const int64_t retired = EnsureRetiredGroup(&tx, now);
    if (retired <= 0) break;
    int64_t parent = 0;
    const int read = tx.SelectFirstInt64("SELECT COALESCE(parent_device_id,0) FROM nrvn_s_device WHERE did = " + Id(did),
                                         &parent, "reading the parent");
    if (read < 0) break;
    if (read == 0) {
      tx.Fail("reading the parent failed");
      break;
    }
    if (HandChildrenToParent(tx, did, parent) < 0) break;
    if (ClearDeviceLiveAlerts(&tx, did, now) < 0) break;
    if (tx.Update("UPDATE nrvn_s_device SET is_monitored = 0, status = 'retired', parent_device_id = " + Id(retired) +
                      " WHERE did = " + Id(did),
                  "marking the device retired") < 0)
      break;
    ok = tx.Commit() == 0;
  } while (false);
  if (ok) return 0;
  if (tx.FailureText().empty()) tx.Fail("the retirement failed");
  SetText(failure, tx.FailureText());
  return -1;
}

int UnretireDevice(CDBU* db, std::string* failure, int64_t did) {
  SetText(failure, "");
  if (!db || did <= 0) return -1;
  std::string status;
  if (CDBU::SelectFirstText(db, "SELECT COALESCE(status,'') FROM nrvn_s_device WHERE did = " + Id(did), &status) < 0) {
    SetText(failure, "reading the device failed");
    return -1;
  }
  if (status != "retired") return -1;
  const std::string sql = "UPDATE nrvn_s_device SET status = 'discovered', parent_device_id = 0 WHERE did = " + Id(did);
  if (CDBU::UpdateWithRetry(db, sql.data(), static_cast<int32_t>(sql.size())) < 0) {
    SetText(failure, "the device could not be updated");
    return -1;
  }
  return 0;
}
