// Reading the device tree once and walking each device's parents to the
// top-level group.
#include "reports/helpers/inventory/device_group_names.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "inventory/devices/builtin_devices.h"
#include "storage/dbu/dbu.h"

namespace {

constexpr int kMaxParentSteps = 64;

struct TreeRow {
  int64_t did = 0;
  int64_t parent = 0;
  bool group = false;
  std::string name;
};

int ReadTreeRow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 4) return 0;
  TreeRow tree;
  tree.did = CDBU::ColumnInt64(row, 0);
  tree.parent = CDBU::ColumnInt64(row, 1);
  tree.group = CDBU::ColumnText(row, lengths, 2) == "group";
  tree.name = CDBU::ColumnText(row, lengths, 3);
  static_cast<std::vector<TreeRow>*>(user)->push_back(std::move(tree));
  return 0;
}

void ResetRows(void* user) { static_cast<std::vector<TreeRow>*>(user)->clear(); }

}  // namespace

int LoadDeviceGroupNames(CDBU* db, std::map<int64_t, std::string>* out) {
  if (!db || !out) return -1;
  out->clear();
  const std::string sql =
      "SELECT did, COALESCE(parent_device_id,0), COALESCE(node_kind,'device'), COALESCE(display_name,'') "
      "FROM nrvn_s_device WHERE " +
      BuiltinDeviceFilterSql(nullptr);
  std::vector<TreeRow> rows;
  // a failed read lists no device, and says it failed
  if (CDBU::SelectWithRetry(db, sql.c_str(), static_cast<int32_t>(sql.size()), ReadTreeRow, &rows, ResetRows) < 0)
    return -1;
  std::unordered_map<int64_t, const TreeRow*> byId;
  byId.reserve(rows.size());
  for (const TreeRow& row : rows) byId.emplace(row.did, &row);
  for (const TreeRow& row : rows) {
    if (row.group) continue;
    std::string& name = (*out)[row.did];
    int64_t parent = row.parent;
    for (int step = 0; step < kMaxParentSteps; ++step) {
      if (parent == 0) break;
      const auto it = byId.find(parent);
      if (it == byId.end()) break;
      const TreeRow& up = *it->second;
      if (up.group && up.parent == 0) {
        name = up.name;
        break;
      }
      parent = up.parent;
    }
  }
  return 0;
}
