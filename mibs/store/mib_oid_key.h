// The MIB store's OID key ("ber-arcs"): every arc in base 128, most
// significant group first, the top bit set on every byte of a group but its
// last; the first two arcs are not combined (1.3.6.1 is 01 03 06 01). The key
// of an OID is a byte prefix of the key of every OID below it. Byte order of
// keys is not numeric order across arc sizes (16383 is FF 7F and sorts after
// 16384, 81 80 00): what lists objects in OID order sorts by decoded arcs.
// Also the display text of a named number and the weight ranking the store
// writer numbers modules and types with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One arc text (1 to 20 digits, no leading zero, at most 2^64 - 1) appended
// as its groups; false, with nothing appended, when it is not a valid arc.
bool MibArcToKey(const char* arc, size_t length, std::string* key);
// The key of a dotted OID text; false (and an empty key) when any arc fails.
bool MibOidTextToKey(std::string_view text, std::string* key);
// The dotted text of a key; empty when the key is not valid.
std::string MibOidKeyToText(const void* key, size_t length);

// "label(value)" of the item of "1=up;2=down" whose value matches; empty
// when none does.
std::string MibFormatEnum(std::string_view enums, int64_t value);

struct MibWeightedRecord {
  int64_t weight = 0;
  int32_t sequence = 0;
};
// ranks[i] is record i's position in the order weight descending, then
// sequence ascending.
void RankByWeight(const std::vector<MibWeightedRecord>& records, std::vector<int32_t>* ranks);
