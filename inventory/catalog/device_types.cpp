// The seventeen built-in device types, their seeding at every start and the
// process-wide code -> dtid cache.
#include "inventory/catalog/device_types.h"

#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "inventory/inventory_start.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"

namespace {

struct device_type_seed_t {
  const char* name;
  const char* description;
};

const device_type_seed_t kBuiltinTypes[] = {
    {"switch", "Layer-2 switch / bridge"},
    {"l3_switch", "Layer-3 switch"},
    {"router", "Router / gateway"},
    {"firewall", "Firewall / security appliance"},
    {"wireless_ap", "Wireless access point"},
    {"server", "Server"},
    {"workstation", "Workstation / PC"},
    {"printer", "Printer / multifunction"},
    {"nas", "Network storage"},
    {"ip_phone", "IP phone / VoIP endpoint"},
    {"camera", "IP camera"},
    {"hypervisor", "Virtualization host"},
    {"vm", "Virtual machine"},
    {"ups", "UPS / power device"},
    {"network_device", "Network device (unspecified)"},
    {"iot", "IoT / embedded device"},
    {"unknown", "Unknown / unclassified"},
};

// The cache is filled outside its mutex and swapped in, so a lookup never
// waits for the database while another thread holds the cache.
struct CDeviceTypeCache {
  std::mutex mutex;
  std::map<std::string, int64_t> ids;
  bool loaded = false;
};

CDeviceTypeCache& Cache() {
  static CDeviceTypeCache cache;
  return cache;
}

const char* ErrorTextOr(const char* text) { return text && *text ? text : "(no message)"; }

int CollectName(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns >= 1 && !CDBU::ColumnIsNull(row, 0))
    static_cast<std::vector<std::string>*>(user)->push_back(CDBU::ColumnText(row, lengths, 0));
  return 0;
}
void ResetNames(void* user) { static_cast<std::vector<std::string>*>(user)->clear(); }

int CollectIdName(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns >= 2 && !CDBU::ColumnIsNull(row, 1))
    (*static_cast<std::map<std::string, int64_t>*>(user))[CDBU::ColumnText(row, lengths, 1)] =
        CDBU::ColumnInt64(row, 0);
  return 0;
}
void ResetIds(void* user) { static_cast<std::map<std::string, int64_t>*>(user)->clear(); }

}  // namespace

int SeedDeviceTypes(CDBU* db) {
  if (!db) return -1;
  static const char kNames[] = "SELECT dtname FROM nrvn_s_device_type";
  std::vector<std::string> names;
  if (CDBU::SelectWithRetry(db, kNames, static_cast<int32_t>(sizeof kNames - 1), CollectName, &names, ResetNames) <
      0) {
    printf("[classify] device_type seed skipped: the existing types could not be read: %s\n",
           ErrorTextOr(db->LastErrorText()));
    fflush(stdout);
    return -1;
  }
  const std::set<std::string> existing(names.begin(), names.end());
  const int64_t now = static_cast<int64_t>(time(nullptr));
  static const char kInsert[] =
      "INSERT INTO nrvn_s_device_type (dtname, dtdesc, match_criteria, is_builtin, is_custom, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?)";
  int inserted = 0;
  for (const device_type_seed_t& t : kBuiltinTypes) {
    if (existing.count(t.name)) continue;
    CDBUBindList values;
    values.AddText(t.name);
    values.AddText(t.description);
    values.AddText("", 0);
    values.AddInt64(1);
    values.AddInt64(0);
    values.AddInt64(now);
    int64_t id = 0;
    if (db->InsertPrepared(kInsert, static_cast<int32_t>(sizeof kInsert - 1), &values, &id) < 0) {
      printf("[classify] device_type seed INSERT failed for '%s': err %d: %s\n", t.name,
             static_cast<int>(db->LastErrorCode()), ErrorTextOr(db->LastErrorText()));
      fflush(stdout);
      return -1;
    }
    ++inserted;
  }
  LoadDeviceTypeNames(db);
  return inserted;
}

void LoadDeviceTypeNames(CDBU* db) {
  if (!db) return;
  static const char kSql[] = "SELECT dtid, dtname FROM nrvn_s_device_type";
  std::map<std::string, int64_t> ids;
  if (CDBU::SelectWithRetry(db, kSql, static_cast<int32_t>(sizeof kSql - 1), CollectIdName, &ids, ResetIds) < 0)
    return;
  CDeviceTypeCache& cache = Cache();
  std::lock_guard<std::mutex> hold(cache.mutex);
  cache.ids.swap(ids);
  cache.loaded = true;
}

int64_t DeviceTypeIdByName(CDBU* db, const std::string& code) {
  if (code.empty()) return 0;
  CDeviceTypeCache& cache = Cache();
  bool loaded;
  {
    std::lock_guard<std::mutex> hold(cache.mutex);
    loaded = cache.loaded;
  }
  if (!loaded) LoadDeviceTypeNames(db);
  std::lock_guard<std::mutex> hold(cache.mutex);
  auto it = cache.ids.find(code);
  return it == cache.ids.end() ? 0 : it->second;
}

void ForgetDeviceTypeNamesForTest() {
  CDeviceTypeCache& cache = Cache();
  std::lock_guard<std::mutex> hold(cache.mutex);
  cache.ids.clear();
  cache.loaded = false;
}
