// Device groups and the rules that place devices into them automatically
// (by subnet, monitoring probe, device type, or a manual pin), the pass that
// moves devices into the groups their rules select, and creating groups and
// rules. Not here: the group editor's messages (the console's), the tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inventory/devices/ipv4_cidr.h"

class CDBU;

struct group_device_row_t {
  int64_t did = 0;
  int64_t parent_device_id = 0;
  int64_t tree_sequence = 0;
  int64_t monitored_by_probe_id = 0;
  int64_t device_type_id = 0;
  std::string primary_address;
  std::string node_kind;
};

struct group_rule_row_t {
  int64_t grid = 0;
  int64_t gid = 0;
  std::string rule_kind;
  std::string rule_value;
};

struct group_pass_counters_t {
  int32_t considered = 0;
  int32_t moved = 0;
  int32_t groups = 0;
  int32_t rules = 0;
};

struct group_pass_index_t;

bool GroupRulesMatch(const group_device_row_t& device, const std::vector<group_rule_row_t>& rules);
// The deepest group under start whose rules match, at most 17 levels down.
int64_t DeepestMatchingGroup(const group_pass_index_t& index, int64_t startGroup, const group_device_row_t& device);
// 0 done, -1 the devices or rules could not be read (nothing changed).
int ApplyGroupRules(CDBU* db, group_pass_counters_t* counters);
// The new group's did, or 0.
int64_t CreateGroup(CDBU* db, const std::string& name, int64_t parentDid);
// 0 stored, -1 refused or failed.
int AddGroupRule(CDBU* db, const std::string& kind, int64_t gid, const std::string& value);
