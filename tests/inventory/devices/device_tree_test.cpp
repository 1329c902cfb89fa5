// The device tree in memory: repairs while loading, sibling sequences and
// renumbering, moves and their refusals, the Retired group kept last, and a
// load from SQLite.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inventory/devices/builtin_devices.h"
#include "inventory/devices/device_tree.h"
#include "tests/inventory/devices/devices_test_db.h"

namespace {

DeviceRow Row(int64_t did, int64_t parent, int32_t seq, const std::string& guid = "") {
  DeviceRow r;
  r.did = did;
  r.parent_device_id = parent;
  r.tree_sequence = seq;
  r.guid = guid.empty() ? "g-" + std::to_string(did) : guid;
  return r;
}

// "did:seq" of a list's children in order, with "*" for changed nodes.
std::string Layout(const DeviceChildList& list) {
  std::string out;
  for (const DeviceTreeNode* n = list.first; n; n = n->next) {
    if (!out.empty()) out += " ";
    out += std::to_string(n->did) + ":" + std::to_string(n->tree_sequence) + (n->changed ? "*" : "");
  }
  return out;
}

void ClearChanged(DeviceTree* t) {
  for (DeviceTreeNode* n : t->IndexOrder()) n->changed = 0;
}

TEST(DeviceTreeRebuild, RepairsWhatItLoads) {
  struct {
    const char* name;
    std::vector<DeviceRow> rows;
    std::string root;
    int indexed;
  } cases[] = {
      {"missing parent goes last at the top", {Row(1, 0, 10), Row(2, 0, 20), Row(5, 9, 10)}, "1:10 2:20 5:30*", 3},
      {"cycle: the first row goes to the top", {Row(1, 2, 10), Row(2, 1, 10)}, "1:10*", 2},
      {"colliding sequences are recomputed", {Row(1, 0, 10), Row(2, 0, 10)}, "1:10 2:20*", 2},
      {"duplicate and non-positive dids ignored", {Row(1, 0, 10), Row(1, 0, 99), Row(0, 0, 5), Row(-3, 0, 6)},
       "1:10", 1},
      {"child listed before its parent", {Row(2, 1, 10), Row(1, 0, 10)}, "1:10", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceTree t;
    EXPECT_EQ(c.indexed, DeviceTreeRebuild(&t, c.rows));
    EXPECT_EQ(c.root, Layout(t.root.children));
    EXPECT_EQ(0, t.pending.count);
  }
  DeviceTree t;
  DeviceTreeRebuild(&t, {Row(1, 2, 10), Row(2, 1, 10)});
  EXPECT_EQ("2:10", Layout(t.Find(1)->children)) << "the other stays under it";
}

TEST(DeviceTreeMove, SequencesBetweenSiblingsAndRenumbering) {
  struct {
    const char* name;
    std::vector<DeviceRow> rows;
    DeviceTreeMoveRequest move;
    std::string layout;  // of the destination (group 100)
    bool equalNeighbours = false;  // give node 2 the sequence of node 1 before the move
  } cases[] = {
      {"gap of one multiplies by ten", {Row(100, 0, 10), Row(1, 100, 10), Row(2, 100, 11), Row(3, 0, 20)},
       {3, 100, 1}, "1:100* 3:105* 2:110*"},
      {"equal neighbours renumber in order", {Row(100, 0, 10), Row(1, 100, 10), Row(2, 100, 20), Row(3, 0, 20)},
       {3, 100, 1}, "1:10 3:20* 2:30*", true},
      {"plenty of room takes the middle", {Row(100, 0, 10), Row(1, 100, 10), Row(2, 100, 30), Row(3, 0, 20)},
       {3, 100, 1}, "1:10 3:20* 2:30"},
      {"position past the end puts it last", {Row(100, 0, 10), Row(1, 100, 10), Row(2, 100, 20), Row(3, 0, 20)},
       {3, 100, 99}, "1:10 2:20 3:30*"},
      {"large sequences renumber instead of multiplying",
       {Row(100, 0, 10), Row(1, 100, 249999999), Row(2, 100, 250000000), Row(3, 0, 20)}, {3, 100, 1},
       "1:10* 3:20* 2:30*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceTree t;
    DeviceTreeRebuild(&t, c.rows);
    ClearChanged(&t);
    if (c.equalNeighbours) t.Find(2)->tree_sequence = 10;
    EXPECT_EQ(0, DeviceTreeMove(&t, c.move));
    EXPECT_EQ(c.layout, Layout(t.Find(100)->children));
    EXPECT_EQ(100, t.Find(c.move.did)->parent_device_id);
  }
}

TEST(DeviceTreeMove, RefusalsAndNoOpsChangeNothing) {
  DeviceTree t;
  DeviceTreeRebuild(&t, {Row(10, 0, 10), Row(11, 10, 10), Row(12, 11, 10), Row(20, 0, 20)});
  ClearChanged(&t);
  struct {
    const char* name;
    DeviceTreeMoveRequest move;
    int result;
  } cases[] = {
      {"under its own descendant", {10, 12, 0}, 1},
      {"under itself", {10, 10, 0}, 1},
      {"unknown node", {99, 0, 0}, 1},
      {"unknown destination", {10, 99, 0}, 1},
      {"negative position", {10, 0, -1}, 1},
      {"the place it already has", {20, 0, 1}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.result, DeviceTreeMove(&t, c.move));
    EXPECT_EQ("10:10 20:20", Layout(t.root.children));
    EXPECT_EQ("12:10", Layout(t.Find(11)->children));
  }
}

TEST(DeviceTreeMove, WithinOneListAndToTheTop) {
  DeviceTree t;
  DeviceTreeRebuild(&t, {Row(1, 0, 10), Row(2, 0, 20), Row(3, 0, 30), Row(4, 3, 10)});
  ClearChanged(&t);
  EXPECT_EQ(0, DeviceTreeMove(&t, {3, 0, 0}));
  EXPECT_EQ("3:5* 1:10 2:20", Layout(t.root.children));
  EXPECT_EQ(0, DeviceTreeMove(&t, {4, 0, 1}));
  EXPECT_EQ("3:5* 4:7* 1:10 2:20", Layout(t.root.children));
  EXPECT_EQ(0, t.Find(4)->parent_device_id);
}

TEST(DeviceTreeRetired, TheRetiredGroupStaysLast) {
  DeviceTree t;
  DeviceTreeRebuild(&t, {Row(1, 0, 10), Row(2, 0, 11), Row(9, 0, kRetiredGroupSequence, kRetiredGroupGuid),
                         Row(5, 0, 5), Row(7, 42, 10)});
  EXPECT_EQ("5:5 1:10 2:11 7:21* 9:2000000000", Layout(t.root.children)) << "orphan placed before Retired";
  ClearChanged(&t);
  EXPECT_EQ(0, DeviceTreeMove(&t, {5, 0, 99}));
  EXPECT_EQ("1:10 2:11 7:21 5:31* 9:2000000000", Layout(t.root.children));
  EXPECT_EQ(0, DeviceTreeMove(&t, {7, 0, 1}));
  EXPECT_EQ("1:100* 7:105* 2:110* 5:310* 9:2000000000", Layout(t.root.children))
      << "renumbering leaves Retired alone";
}

TEST(SiblingSequence, NoNeighboursAndLastPlace) {
  DeviceChildList empty;
  EXPECT_EQ(10, SiblingSequenceBetween(&empty, nullptr, nullptr));
  DeviceTreeNode a;
  a.tree_sequence = 40;
  EXPECT_EQ(50, SiblingSequenceBetween(&empty, &a, nullptr));
}

class DeviceTreeLoadDb : public devicestest::DevicesDb {};

TEST_P(DeviceTreeLoadDb, LoadsRowsWithTheirColumns) {
  const int64_t g = AddRow("g-g", "Group", "", 0, 10, "group");
  const int64_t d = AddRow("g-d", "Dev", "10.0.0.1", g, 10);
  AddRow("g-o", "Orphan", "10.0.0.2", 12345, 10);
  DeviceTree t;
  EXPECT_EQ(3, DeviceTreeLoad(db(), &t));
  ASSERT_NE(nullptr, t.Find(d));
  EXPECT_EQ("Dev", t.Find(d)->display_name);
  EXPECT_EQ("10.0.0.1", t.Find(d)->primary_address);
  EXPECT_EQ("group", t.Find(g)->node_kind);
  EXPECT_EQ(g, t.Find(d)->parent_device_id);
  int changed = 0;
  for (const DeviceTreeNode* n : t.IndexOrder()) changed += n->changed;
  EXPECT_EQ(1, changed) << "only the orphan is to be written back";
  DeviceRow row;
  DeviceTreeNodeToRow(*t.Find(d), &row);
  EXPECT_EQ(d, row.did);
  EXPECT_EQ("Dev", row.display_name);
  DeviceTree none;
  EXPECT_EQ(1, DeviceTreeLoad(nullptr, &none));
}

NV_CATALOG_DIALECTS(DeviceTreeLoadDb);

}  // namespace
