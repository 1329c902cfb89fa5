// The address order of the console's lists: dotted IPv4 addresses first, in
// numeric order, then every other text byte-wise. Not address parsing for
// the network (platform/).
#pragma once

#include <string>

// A text that is four parts of 1 to 3 digits, each at most 255, joined by
// "." and nothing else, comes before one that is not; two such compare by
// value; otherwise, and for equal values, the texts compare byte-wise.
bool AddressOrderLess(const std::string& a, const std::string& b);
