// The device tree in memory: devices and groups as nodes under their parents,
// ordered by tree_sequence, loaded from nrvn_s_device for one request,
// repaired while loading (missing parents and cycles go to the top level,
// colliding sequences are renumbered) and moved one node at a time; every
// node whose parent or sequence changed is marked for writing back.
// Not here: writing the marked rows (the devices pages do), group rules.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CDBU;

struct DeviceRow {
  int64_t did = 0;
  int64_t parent_device_id = 0;
  int32_t tree_sequence = 0;
  std::string guid, display_name, primary_address, vendor, model, sys_object_id, status, node_kind;
  int64_t device_type_id = 0;
  int64_t monitored_by_probe_id = 0;
  int64_t first_discovered_at = 0;
  int64_t last_seen_at = 0;
  int32_t is_monitored = 0;
  int32_t is_custom = 0;  // added by hand
};

struct DeviceTreeNode;

// The ordered children of one node; links nodes, owns none.
struct DeviceChildList {
  DeviceTreeNode* first = nullptr;
  DeviceTreeNode* last = nullptr;
  int32_t count = 0;
  int32_t cached_position = -1;

  void Remove(DeviceTreeNode* node);
  void Append(DeviceTreeNode* node);
  // before null: append.
  void InsertBefore(DeviceTreeNode* node, DeviceTreeNode* before);
  DeviceTreeNode* At(int32_t index) const;
};

struct DeviceTreeNode {
  std::string guid, display_name, primary_address, vendor, model, sys_object_id, status, node_kind;
  int64_t device_type_id = 0;
  int64_t monitored_by_probe_id = 0;
  int64_t first_discovered_at = 0;
  int64_t last_seen_at = 0;
  int32_t is_monitored = 0;
  int32_t is_custom = 0;  // added by hand
  int32_t changed = 0;
  DeviceTreeNode* previous = nullptr;
  DeviceTreeNode* next = nullptr;
  int64_t did = 0;
  int32_t tree_sequence = 0;
  int64_t parent_device_id = 0;
  DeviceChildList children;
};

// (parent, sequence) of every indexed did.
using DeviceTreePlaces = std::map<int64_t, std::pair<int64_t, int32_t>>;

class DeviceTree {
 public:
  DeviceTree();
  DeviceTree(const DeviceTree&) = delete;
  DeviceTree& operator=(const DeviceTree&) = delete;

  DeviceTreeNode root;      // did 0, sequence 0, parent -1
  DeviceChildList pending;  // nodes whose parent has not been seen (not indexed)

  DeviceTreeNode* NewNode();
  DeviceTreeNode* Find(int64_t did) const;
  void Index(DeviceTreeNode* node);
  // Indexed nodes in the order they were indexed.
  const std::vector<DeviceTreeNode*>& IndexOrder() const { return order_; }
  int32_t IndexCount() const { return static_cast<int32_t>(order_.size()); }

 private:
  std::vector<std::unique_ptr<DeviceTreeNode>> nodes_;
  std::map<int64_t, DeviceTreeNode*> index_;
  std::vector<DeviceTreeNode*> order_;
};

struct DeviceTreeMoveRequest {
  int64_t did = 0;
  int64_t destination = 0;  // 0 = top level
  int32_t position = 0;
};

// 1 without a database or tree, -1 when the devices could not be read (the
// tree is then left as it was), else DeviceTreeRebuild's result.
int DeviceTreeLoad(CDBU* db, DeviceTree* tree);
// The number of indexed nodes.
int DeviceTreeRebuild(DeviceTree* tree, const std::vector<DeviceRow>& rows);
// The new node, or null (did 0 or less, or already present).
DeviceTreeNode* DeviceTreeAddNode(DeviceTree* tree, int64_t parent, int64_t did, int32_t sequence);
// Hangs pending nodes under the top level; the number placed.
int DeviceTreeResolveOrphans(DeviceTree* tree);
// 0 moved, 1 refused.
int DeviceTreeMove(DeviceTree* tree, const DeviceTreeMoveRequest& request);
// The destination's child list, or null when refused.
DeviceChildList* DeviceTreeMoveNode(DeviceTree* tree, DeviceTreeNode* node, DeviceTreeNode* destination,
                                    int32_t position);
// A sequence between previous and next (either may be null), renumbering
// the list when there is no room.
int32_t SiblingSequenceBetween(DeviceChildList* list, DeviceTreeNode* previous, DeviceTreeNode* next);
void DeviceTreeNodeToRow(const DeviceTreeNode& node, DeviceRow* row);
void DeviceRowToNode(const DeviceRow& row, DeviceTreeNode* node);
void DeviceTreeSnapshot(const DeviceTree& tree, DeviceTreePlaces* places);
void DeviceTreeMarkChanged(DeviceTree* tree, const DeviceTreePlaces& places);
