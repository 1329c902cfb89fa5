// The words that name the instances of a multi-instance sensor on the
// device and sensor pages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// "an instance", "a", "a or b", "a, b or c" (up to four, sorted, without
// duplicates and empty names), else "one of 5 instances".
std::string InstancesPhrase(const std::vector<std::string>& names);
// "instance eth0", "highest of 3 instances (eth1 at the newest reading)",
// "sum of 3 instances"; mode 1 lowest, 2 highest, other sum. Only keys
// "K:<instance>" whose flag is set count.
std::string InstanceAggregateCaption(const std::vector<std::string>& keys, const std::string& base,
                                     const std::vector<uint8_t>& flags, int mode, size_t chosen);
