// Loading, repairing and moving the device tree.
#include "inventory/devices/device_tree.h"

#include <algorithm>
#include <set>

#include "inventory/devices/builtin_devices.h"
#include "storage/dbu/dbu.h"

namespace {

constexpr int32_t kRenumberAbove = 200000000;

// The Retired group keeps its place after every other top-level row.
bool IsRetiredGroup(const DeviceTreeNode* node) { return node && node->guid == kRetiredGroupGuid; }

int32_t IndexInList(const DeviceTreeNode* node) {
  int32_t i = 0;
  for (const DeviceTreeNode* p = node->previous; p; p = p->previous) ++i;
  return i;
}

// Inserts before `before`, but never after a Retired group that closes the list.
void InsertKeepingRetiredLast(DeviceChildList* list, DeviceTreeNode* node, DeviceTreeNode* before) {
  if (!before && IsRetiredGroup(list->last) && !IsRetiredGroup(node)) before = list->last;
  list->InsertBefore(node, before);
}

// Sets the sequences 10, 20, 30 ... or multiplies them by ten.
void Renumber(DeviceChildList* list, int32_t gap) {
  int32_t largest = 0, previous = -1;
  bool equal = false;
  for (DeviceTreeNode* n = list->first; n; n = n->next) {
    if (IsRetiredGroup(n)) continue;
    largest = std::max(largest, n->tree_sequence);
    if (n->tree_sequence == previous) equal = true;
    previous = n->tree_sequence;
  }
  const bool fresh = equal || gap <= 0 || largest > kRenumberAbove;
  int32_t next = 10;
  for (DeviceTreeNode* n = list->first; n; n = n->next) {
    if (IsRetiredGroup(n)) continue;
    if (fresh) {
      n->tree_sequence = next;
      next += 10;
    } else {
      n->tree_sequence *= 10;
    }
  }
  list->cached_position = -1;
}

// Places a node at the end of a list (before a closing Retired group) with
// the sequence after its new previous sibling.
void AppendWithSequence(DeviceChildList* list, DeviceTreeNode* node) {
  InsertKeepingRetiredLast(list, node, nullptr);
  node->tree_sequence = SiblingSequenceBetween(list, node->previous, node->next);
}

void MoveSorted(DeviceChildList* list, DeviceTreeNode* node) {
  DeviceTreeNode* before = list->first;
  while (before && before->tree_sequence <= node->tree_sequence) before = before->next;
  list->InsertBefore(node, before);
}

DeviceChildList* ContainerOf(DeviceTree* tree, int64_t parent) {
  if (parent == 0) return &tree->root.children;
  DeviceTreeNode* p = tree->Find(parent);
  return p ? &p->children : nullptr;
}

// Moves every pending node whose parent is indexed, pass after pass.
void PlacePending(DeviceTree* tree, bool sorted) {
  for (bool moved = true; moved;) {
    moved = false;
    for (DeviceTreeNode* n = tree->pending.first; n;) {
      DeviceTreeNode* following = n->next;
      DeviceTreeNode* parent = n->parent_device_id != 0 ? tree->Find(n->parent_device_id) : nullptr;
      if (parent) {
        tree->pending.Remove(n);
        if (sorted) MoveSorted(&parent->children, n);
        else AppendWithSequence(&parent->children, n);
        tree->Index(n);
        moved = true;
      }
      n = following;
    }
  }
}

bool InPending(const DeviceTree* tree, int64_t did) {
  for (const DeviceTreeNode* n = tree->pending.first; n; n = n->next)
    if (n->did == did) return true;
  return false;
}

struct tree_rows_t {
  std::vector<DeviceRow> rows;
  bool malformed = false;
};

int ReadTreeRow(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* read = static_cast<tree_rows_t*>(user);
  if (columns != 17) {
    read->malformed = true;
    return 1;
  }
  DeviceRow r;
  r.did = CDBU::ColumnInt64(row, 0);
  r.parent_device_id = CDBU::ColumnInt64(row, 1);
  r.tree_sequence = static_cast<int32_t>(CDBU::ColumnInt64(row, 2));
  r.node_kind = CDBU::ColumnText(row, lengths, 3);
  r.guid = CDBU::ColumnText(row, lengths, 4);
  r.display_name = CDBU::ColumnText(row, lengths, 5);
  r.primary_address = CDBU::ColumnText(row, lengths, 6);
  r.vendor = CDBU::ColumnText(row, lengths, 7);
  r.model = CDBU::ColumnText(row, lengths, 8);
  r.device_type_id = CDBU::ColumnInt64(row, 9);
  r.sys_object_id = CDBU::ColumnText(row, lengths, 10);
  r.status = CDBU::ColumnText(row, lengths, 11);
  r.is_monitored = static_cast<int32_t>(CDBU::ColumnInt64(row, 12));
  r.monitored_by_probe_id = CDBU::ColumnInt64(row, 13);
  r.first_discovered_at = CDBU::ColumnInt64(row, 14);
  r.last_seen_at = CDBU::ColumnInt64(row, 15);
  r.is_custom = static_cast<int32_t>(CDBU::ColumnInt64(row, 16));
  read->rows.push_back(std::move(r));
  return 0;
}

}  // namespace

void DeviceChildList::Remove(DeviceTreeNode* node) {
  if (node->previous) node->previous->next = node->next;
  else first = node->next;
  if (node->next) node->next->previous = node->previous;
  else last = node->previous;
  node->previous = node->next = nullptr;
  --count;
  cached_position = -1;
}

void DeviceChildList::Append(DeviceTreeNode* node) { InsertBefore(node, nullptr); }

void DeviceChildList::InsertBefore(DeviceTreeNode* node, DeviceTreeNode* before) {
  if (!before) {
    node->previous = last;
    node->next = nullptr;
    if (last) last->next = node;
    else first = node;
    last = node;
  } else {
    node->previous = before->previous;
    node->next = before;
    if (before->previous) before->previous->next = node;
    else first = node;
    before->previous = node;
  }
  ++count;
  cached_position = -1;
}

DeviceTreeNode* DeviceChildList::At(int32_t index) const {
  DeviceTreeNode* n = first;
  for (int32_t i = 0; n && i < index; ++i) n = n->next;
  return index < 0 ? nullptr : n;
}

DeviceTree::DeviceTree() {
  root.node_kind = "group";
  root.parent_device_id = -1;
}

DeviceTreeNode* DeviceTree::NewNode() {
  nodes_.push_back(std::make_unique<DeviceTreeNode>());
  return nodes_.back().get();
}

DeviceTreeNode* DeviceTree::Find(int64_t did) const {
  const auto it = index_.find(did);
  return it == index_.end() ? nullptr : it->second;
}

void DeviceTree::Index(DeviceTreeNode* node) {
  if (index_.emplace(node->did, node).second) order_.push_back(node);
}

int32_t SiblingSequenceBetween(DeviceChildList* list, DeviceTreeNode* previous, DeviceTreeNode* next) {
  if (IsRetiredGroup(next)) next = nullptr;
  const int32_t a = previous ? previous->tree_sequence : 0;
  if (!next) return a + 10;
  const int32_t gap = next->tree_sequence - a;
  if (gap > 1) return a + gap / 2;
  Renumber(list, gap);
  const int32_t a2 = previous ? previous->tree_sequence : 0;
  return a2 + (next->tree_sequence - a2) / 2;
}

DeviceTreeNode* DeviceTreeAddNode(DeviceTree* tree, int64_t parent, int64_t did, int32_t sequence) {
  if (did <= 0 || tree->Find(did) || InPending(tree, did)) return nullptr;
  DeviceChildList* container = ContainerOf(tree, parent);
  DeviceTreeNode* node = tree->NewNode();
  node->did = did;
  node->tree_sequence = sequence;
  node->parent_device_id = parent;
  if (!container) {
    tree->pending.Append(node);
    return node;
  }
  DeviceTreeNode* before = container->first;
  while (before && before->tree_sequence <= sequence) before = before->next;
  container->InsertBefore(node, before);
  if ((node->previous && node->previous->tree_sequence >= sequence) ||
      (node->next && node->next->tree_sequence <= sequence))
    node->tree_sequence = SiblingSequenceBetween(container, node->previous, node->next);
  tree->Index(node);
  if (tree->pending.count > 0) PlacePending(tree, true);
  return node;
}

int DeviceTreeResolveOrphans(DeviceTree* tree) {
  int placed = 0;
  while (tree->pending.first) {
    DeviceTreeNode* pick = nullptr;
    for (DeviceTreeNode* n = tree->pending.first; n && !pick; n = n->next)
      if (!InPending(tree, n->parent_device_id)) pick = n;
    if (!pick) pick = tree->pending.first;
    tree->pending.Remove(pick);
    pick->parent_device_id = 0;
    AppendWithSequence(&tree->root.children, pick);
    tree->Index(pick);
    ++placed;
    const int32_t before = tree->IndexCount();
    PlacePending(tree, false);
    placed += tree->IndexCount() - before;
  }
  return placed;
}

void DeviceRowToNode(const DeviceRow& row, DeviceTreeNode* node) {
  node->guid = row.guid;
  node->display_name = row.display_name;
  node->primary_address = row.primary_address;
  node->vendor = row.vendor;
  node->model = row.model;
  node->sys_object_id = row.sys_object_id;
  node->status = row.status;
  node->node_kind = row.node_kind.empty() ? "device" : row.node_kind;
  node->device_type_id = row.device_type_id;
  node->monitored_by_probe_id = row.monitored_by_probe_id;
  node->first_discovered_at = row.first_discovered_at;
  node->last_seen_at = row.last_seen_at;
  node->is_monitored = row.is_monitored;
  node->is_custom = row.is_custom;
}

void DeviceTreeNodeToRow(const DeviceTreeNode& node, DeviceRow* row) {
  row->did = node.did;
  row->parent_device_id = node.parent_device_id;
  row->tree_sequence = node.tree_sequence;
  row->guid = node.guid;
  row->display_name = node.display_name;
  row->primary_address = node.primary_address;
  row->vendor = node.vendor;
  row->model = node.model;
  row->sys_object_id = node.sys_object_id;
  row->status = node.status;
  row->node_kind = node.node_kind;
  row->device_type_id = node.device_type_id;
  row->monitored_by_probe_id = node.monitored_by_probe_id;
  row->first_discovered_at = node.first_discovered_at;
  row->last_seen_at = node.last_seen_at;
  row->is_monitored = node.is_monitored;
  row->is_custom = node.is_custom;
}

int DeviceTreeRebuild(DeviceTree* tree, const std::vector<DeviceRow>& rows) {
  DeviceTreePlaces asRead;
  for (const DeviceRow& r : rows) asRead.emplace(r.did, std::make_pair(r.parent_device_id, r.tree_sequence));
  for (const DeviceRow& r : rows) {
    DeviceTreeNode* node = DeviceTreeAddNode(tree, r.parent_device_id, r.did, r.tree_sequence);
    if (node) DeviceRowToNode(r, node);
  }
  DeviceTreeResolveOrphans(tree);
  DeviceTreeMarkChanged(tree, asRead);
  return tree->IndexCount();
}

int DeviceTreeLoad(CDBU* db, DeviceTree* tree) {
  if (!db || !tree) return 1;
  static const char kSql[] =
      "SELECT did, parent_device_id, tree_sequence, node_kind, guid, display_name, primary_address, vendor, model, "
      "device_type_id, sys_object_id, status, is_monitored, monitored_by_probe_id, first_discovered_at, last_seen_at, "
      "COALESCE(is_custom,0) FROM nrvn_s_device ORDER BY parent_device_id, tree_sequence, did";
  tree_rows_t read;
  db->LockSequence();
  const int rc = db->Select(kSql, static_cast<int32_t>(sizeof kSql - 1), ReadTreeRow, &read);
  db->UnlockSequence();
  if (rc < 0 || read.malformed) return -1;
  const int indexed = DeviceTreeRebuild(tree, read.rows);
  return indexed == 1 ? 1 : indexed;
}

DeviceChildList* DeviceTreeMoveNode(DeviceTree* tree, DeviceTreeNode* node, DeviceTreeNode* destination,
                                    int32_t position) {
  if (!node || !destination || position < 0) return nullptr;
  for (DeviceTreeNode* up = destination; up && up != &tree->root;) {
    if (up == node) return nullptr;
    if (up->parent_device_id == 0) break;
    up = tree->Find(up->parent_device_id);
  }
  DeviceChildList* current = ContainerOf(tree, node->parent_device_id);
  if (!current) return nullptr;
  DeviceChildList* target = &destination->children;
  if (current == target) {
    const int32_t n = std::min(target->count - 1, position);
    if (IndexInList(node) == n) return target;
    target->Remove(node);
    InsertKeepingRetiredLast(target, node, target->At(n));
    node->tree_sequence = SiblingSequenceBetween(target, node->previous, node->next);
    return target;
  }
  const int32_t n = std::min(target->count, position);
  DeviceTreeNode* before = target->At(n);
  current->Remove(node);
  InsertKeepingRetiredLast(target, node, before);
  node->tree_sequence = SiblingSequenceBetween(target, node->previous, node->next);
  node->parent_device_id = destination == &tree->root ? 0 : destination->did;
  return target;
}

int DeviceTreeMove(DeviceTree* tree, const DeviceTreeMoveRequest& request) {
  if (!tree || request.did <= 0 || request.position < 0) return 1;
  DeviceTreeNode* node = tree->Find(request.did);
  if (!node) return 1;
  DeviceTreeNode* destination = &tree->root;
  if (request.destination != 0) {
    destination = tree->Find(request.destination);
    if (!destination) return 1;
  }
  DeviceTreePlaces before;
  DeviceTreeSnapshot(*tree, &before);
  if (!DeviceTreeMoveNode(tree, node, destination, request.position)) return 1;
  DeviceTreeMarkChanged(tree, before);
  return 0;
}

void DeviceTreeSnapshot(const DeviceTree& tree, DeviceTreePlaces* places) {
  places->clear();
  for (const DeviceTreeNode* n : tree.IndexOrder())
    places->emplace(n->did, std::make_pair(n->parent_device_id, n->tree_sequence));
}

void DeviceTreeMarkChanged(DeviceTree* tree, const DeviceTreePlaces& places) {
  for (DeviceTreeNode* n : tree->IndexOrder()) {
    const auto it = places.find(n->did);
    if (it == places.end() || it->second.first != n->parent_device_id || it->second.second != n->tree_sequence)
      n->changed = 1;
  }
}
