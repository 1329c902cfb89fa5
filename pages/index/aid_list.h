// The incident id list the bulk alert actions read from the form field
// "aids". A pure function, shared with its fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The most ids one request acts on.
constexpr size_t kAidListMax = 500;

// Appends the ids of a comma-separated list: blanks and tabs around each
// token and empty tokens skipped, a token of anything but decimal digits
// ignored, values above 0 kept in order (duplicates included), at most
// kAidListMax in all.
void ParseAidList(const std::string& text, std::vector<int64_t>* ids);
