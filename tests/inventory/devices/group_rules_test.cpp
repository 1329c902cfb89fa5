// Group rules: address ranges, the placing pass, refusals of new rules, and
// new groups placed after their siblings but before the Retired group.
#include <gtest/gtest.h>

#include "inventory/devices/builtin_devices.h"
#include "inventory/devices/group_rules.h"
#include "tests/inventory/devices/devices_test_db.h"

namespace {

TEST(AddressInCidr, RangesAsTheyAreWritten) {
  struct {
    const char* address;
    const char* cidr;
    bool in;
  } cases[] = {
      {"10.1.2.3", "10.1.0.0/16", true},  {"10.2.0.1", "10.1.0.0/16", false}, {"10.1.2.3", "10.1.2.0/0", true},
      {"10.1.2.3", "10.1.0.0/33", false}, {"10.1.2.3", "10.1.0.0", false},    {"10.1.9.9", "10.1.2.3/16", true},
      {"10.1.2.3", "10.9.9.9/", true},    {"10.0.0.1/24", "10.0.0.0/24", true}, {"10.0.0.1", "", false},
      {"x", "10.0.0.0/8", false},         {"10.0.0.1", "10.0.0.0/-1", false}, {"256.0.0.1", "0.0.0.0/0", false},
      {"10.0.0.1", " 10.0.0.0/ +8", true}, {"10.0.0.1", "10.0.0/8", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.in, AddressInCidr(c.address, c.cidr)) << c.address << " in " << c.cidr;
  uint32_t v = 0;
  EXPECT_TRUE(ParseIPv4(" 1.2.3.4xyz", &v));
  EXPECT_EQ(0x01020304u, v);
}

class GroupRules : public devicestest::DevicesDb {
 protected:
  std::string Parent(int64_t did) {
    return One("SELECT parent_device_id FROM nrvn_s_device WHERE did=" + std::to_string(did));
  }
  std::string S(int64_t v) { return std::to_string(v); }
};

TEST_P(GroupRules, PassMovesDevicesIntoTheDeepestMatchingGroup) {
  const int64_t a = AddRow("g-A", "A", "", 0, 10, "group");
  const int64_t b = AddRow("g-B", "B", "", 0, 20, "group");
  const int64_t a1 = AddRow("g-A1", "A1", "", a, 5, "group");
  const int64_t a2 = AddRow("g-A2", "A2", "", a, 7, "group");
  const int64_t pinned = AddRow("g-P", "P", "", 0, 30, "group");
  ASSERT_EQ(0, AddGroupRule(db(), "subnet", a, "10.0.0.0/8"));
  ASSERT_EQ(0, AddGroupRule(db(), "subnet", b, "10.0.0.0/8"));
  ASSERT_EQ(0, AddGroupRule(db(), "subnet", a1, "10.1.0.0/16"));
  ASSERT_EQ(0, AddGroupRule(db(), "probe", a2, "3"));
  ASSERT_EQ(0, AddGroupRule(db(), "devtype", a2, "9"));
  const int64_t d1 = AddRow("g-d1", "d1", "10.1.0.5", 0, 40, "device", 0, "discovered", 3);
  const int64_t d2 = AddRow("g-d2", "d2", "10.2.0.5", 0, 50);
  const int64_t d3 = AddRow("g-d3", "d3", "10.3.0.5", 0, 60, "device", 0, "discovered", 0, 9);
  const int64_t pin = AddRow("g-pin", "pin", "10.1.0.9", 0, 70);
  const int64_t other = AddRow("g-o", "o", "192.168.0.1", b, 1);
  const int64_t retired = AddRow("g-r", "r", "10.1.0.1", 0, 80, "device", 0, "retired");
  const int64_t builtin = AddRow("norvane-x", "n", "10.1.0.2", 0, 90);
  ASSERT_EQ(0, AddGroupRule(db(), "manual", pinned, S(pin)));
  ASSERT_EQ(0, AddGroupRule(db(), "manual", b, S(pin)));
  const int64_t settled = AddRow("g-s", "s", "10.2.0.6", a, 99);
  db()->Update(("UPDATE nrvn_s_device SET last_seen_at=5 WHERE did=" + S(settled)).c_str(), -1);

  group_pass_counters_t c;
  EXPECT_EQ(0, ApplyGroupRules(db(), &c));
  EXPECT_EQ(S(a1), Parent(d1)) << "A before B, then A1 before A2";
  EXPECT_EQ(S(a), Parent(d2)) << "no subgroup matches";
  EXPECT_EQ(S(a2), Parent(d3));
  EXPECT_EQ(S(pinned), Parent(pin)) << "the first manual rule wins over rules and later pins";
  EXPECT_EQ(S(b), Parent(other)) << "matching nothing keeps its group";
  EXPECT_EQ("0", Parent(retired));
  EXPECT_EQ("0", Parent(builtin));
  EXPECT_EQ(S(a) + "|99|5", One("SELECT parent_device_id, tree_sequence, last_seen_at FROM nrvn_s_device WHERE did=" +
                                S(settled)));
  EXPECT_EQ("100", One("SELECT tree_sequence FROM nrvn_s_device WHERE did=" + S(d2)))
      << "one after the largest sibling sequence";
  EXPECT_EQ("1", One("SELECT tree_sequence FROM nrvn_s_device WHERE did=" + S(d3)));
  EXPECT_EQ(6, c.considered);
  EXPECT_EQ(4, c.moved);
  EXPECT_EQ(5, c.groups);
  EXPECT_EQ(7, c.rules);

  ASSERT_GE(db()->Update("DROP TABLE nrvn_s_group_rule", -1), 0);
  EXPECT_EQ(-1, ApplyGroupRules(db(), nullptr));
}

TEST_P(GroupRules, AddGroupRuleRefusals) {
  const std::string four = "\xF0\x9F\x98\x80";
  std::string units128, units130;
  for (int i = 0; i < 64; ++i) units128 += four;
  units130 = units128 + four;
  struct {
    const char* kind;
    int64_t gid;
    std::string value;
    int result;
  } cases[] = {
      {"Subnet", 1, "10.0.0.0/24", -1}, {"subnet", 1, "10.0.0.0/24", 0}, {"subnet", 1, "10.0.0.0", -1},
      {"subnet", 1, "10.0.0/24", -1},   {"subnet", 1, "10.0.0.0/33", -1}, {"subnet", 0, "10.0.0.0/24", -1},
      {"probe", 1, std::string(129, '1'), -1}, {"devtype", 1, units128, 0}, {"devtype", 1, units130, -1},
      {"manual", 1, "", 0},             {"other", 1, "x", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, AddGroupRule(db(), c.kind, c.gid, c.value)) << c.kind << " " << c.value;
  EXPECT_EQ(3, db_->Count("SELECT COUNT(*) FROM nrvn_s_group_rule"));
  EXPECT_EQ(-1, AddGroupRule(nullptr, "subnet", 1, "10.0.0.0/24"));
}

TEST_P(GroupRules, NewGroupsFollowTheirSiblingsAndRootGroupsStayBeforeRetired) {
  const int64_t parent = AddRow("g-p", "P", "", 0, 10, "group");
  AddRow("g-c1", "c1", "", parent, 10, "group");
  AddRow("g-c2", "c2", "", parent, 30, "group");
  const int64_t made = CreateGroup(db(), "new", parent);
  ASSERT_GT(made, 0);
  EXPECT_EQ("31|group|1|new", One("SELECT tree_sequence, node_kind, is_custom, display_name FROM nrvn_s_device WHERE did=" +
                                  S(made)));
  AddRow(kRetiredGroupGuid, "Retired", "", 0, kRetiredGroupSequence, "group");
  const int64_t top = CreateGroup(db(), "top", 0);
  EXPECT_EQ("11", One("SELECT tree_sequence FROM nrvn_s_device WHERE did=" + S(top)));
  EXPECT_EQ(0, CreateGroup(db(), "", 0));
  EXPECT_EQ(0, CreateGroup(nullptr, "x", 0));
}

NV_CATALOG_DIALECTS(GroupRules);

}  // namespace
