// Console tiers (junior < mid < senior), the permission table of the
// console's write actions, and the rule that gives a new session its tier,
// including the mapping of directory groups to tiers.
// Not here: the refusal answers (request_gate.h) or reading groups from the
// directory (directory_bind.h).
#pragma once

#include <string>
#include <vector>

std::string TrimLowerAscii(const std::string& text);
// 1 junior, 2 mid, 3 senior; 0 for any other text.
int TierRank(const std::string& tier);
// "junior", "mid", "senior" for 1-3; "" otherwise.
const char* TierName(int rank);

int PermissionMinTier(int index);
bool IsPermitted(const std::string& tier, int index);

std::vector<std::string> SplitCommaList(const std::string& text);
std::string GroupCommonName(const std::string& group);
int GroupMatchesList(const std::string& group, const std::string& list);
int AnyGroupMatchesList(const std::vector<std::string>& groups, const std::string& list);

std::string ResolveSessionTier(const std::string& storedTier, bool directory, const std::vector<std::string>& groups,
                               const std::string& juniorList, const std::string& midList,
                               const std::string& seniorList);
