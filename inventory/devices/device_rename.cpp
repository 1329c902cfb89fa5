// Device name validation and the rename answer.
#include "inventory/devices/device_rename.h"

#include <ctime>

#include "inventory/catalog/operator_texts.h"
#include "inventory/devices/device_text_rules.h"
#include "inventory/devices/ingest_store.h"
#include "service/text/json_text.h"
#include "storage/audit_log_write.h"
#include "storage/dbu/dbu.h"

namespace {

std::string Refusal(const char* code, const std::string& message) {
  return "{\"ok\":false,\"error\":" + JsonQuote(code) + ",\"message\":" + JsonQuote(message) + "}";
}

std::string SaveFailed() {
  return Refusal("save_failed", "The name could not be saved. Check the service log for a database error.");
}

struct device_row_t {
  int read = 0;
  std::string name, guid, kind;
};

int DeviceRow(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* r = static_cast<device_row_t*>(user);
  if (r->read || columns < 3) return 0;
  r->read = 1;
  r->name = CDBU::ColumnText(row, lengths, 0);
  r->guid = CDBU::ColumnText(row, lengths, 1);
  r->kind = CDBU::ColumnText(row, lengths, 2);
  return 0;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

std::string DeviceNameTooLongText() {
  return TooLongMessage("device name", static_cast<unsigned>(kDeviceNameMaxUnits));
}

int ValidateDeviceName(const std::string& name, std::string* trimmed, std::string* message) {
  size_t b = 0, e = name.size();
  while (b < e && (name[b] == ' ' || name[b] == '\t')) ++b;
  while (e > b && (name[e - 1] == ' ' || name[e - 1] == '\t')) --e;
  const std::string t = name.substr(b, e - b);
  const auto refuse = [&](const std::string& text) {
    if (message) *message = text;
    return -1;
  };
  if (t.empty()) return refuse("Enter a name for this device.");
  for (char ch : t) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return refuse("A device name cannot contain control characters (tabs, newlines).");
  }
  if (Utf16Length(t) > kDeviceNameMaxUnits) return refuse(DeviceNameTooLongText());
  if (trimmed) *trimmed = t;
  return 0;
}

std::string RenameDeviceJson(CDBU* db, int64_t uid, int64_t did, const std::string& requested, bool adoptDiscovered) {
  if (!db || did <= 0) return SaveFailed();
  CIngestStoreCDBU store(db);
  std::string name = requested;
  if (adoptDiscovered) {
    const std::string discovered = store.LatestDiscoveredName(did);
    if (discovered.empty())
      return Refusal("no_discovered_name", "Discovery has not recorded a name for this device.");
    std::string message;
    if (ValidateDeviceName(discovered, &name, &message) != 0) return Refusal("bad_name", message);
  }
  device_row_t row;
  const std::string sql =
      "SELECT COALESCE(display_name,''), COALESCE(guid,''), COALESCE(node_kind,'device') FROM nrvn_s_device WHERE did=" +
      std::to_string(static_cast<long long>(did));
  if (db->Select(sql.data(), static_cast<int32_t>(sql.size()), DeviceRow, &row) < 0) return SaveFailed();
  if (!row.read)
    return Refusal("not_found", "This device no longer exists -- it was deleted somewhere else. Reload the page.");
  if (row.kind == "group")
    return Refusal("is_group", "This is a group, not a device. Rename it from the group editor on the Devices page.");
  const std::string maintainer = NameMaintainer(row.guid);
  if (maintainer == "vCenter")
    return Refusal("protected",
                   "vCenter maintains this host or VM's name. Rename it in vCenter -- the next enumeration would put "
                   "this name back.");
  if (!maintainer.empty())
    return Refusal("protected",
                   "Norvane maintains this device's name -- it is one of Norvane's own monitoring rows, and the "
                   "service would put this name back.");
  if (row.name == name) return "{\"ok\":true,\"unchanged\":true,\"name\":" + JsonQuote(name) + "}";
  if (store.RenameDevice(did, name) != 0) return SaveFailed();
  const std::string detail = adoptDiscovered
                                 ? "adopted the discovered name " + Quoted(name) + " (was " + Quoted(row.name) + ")"
                                 : "renamed device from " + Quoted(row.name) + " to " + Quoted(name);
  AuditLogWrite(db, "device.update", uid, "device", std::to_string(static_cast<long long>(did)), detail,
                static_cast<int64_t>(time(nullptr)));
  return "{\"ok\":true,\"name\":" + JsonQuote(name) + "}";
}
