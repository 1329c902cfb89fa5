// The small rules of the reach check: which addresses it can try, the method
// list of a device (discovery evidence first, then the inventory's detected
// methods) and the TCP ports those methods name.
#pragma once

#include <set>
#include <string>
#include <vector>

// Four dot-separated parts of 1 to 3 digits below 256, nothing else.
bool IsDottedQuadIPv4(const std::string& text);
// The comma-separated names (blanks removed, empty skipped, each once), then
// the set's names not yet present.
void MergeMethodLists(const std::string& commaText, const std::set<std::string>& names,
                      std::vector<std::string>* out);
bool MethodListHas(const std::vector<std::string>& methods, const std::string& name);
// 135 for "wmi", 445 for "smb", 5985 and 5986 for "winrm", in that order; the
// port count.
int PortsForMethods(const std::vector<std::string>& methods, std::vector<int>* out);
