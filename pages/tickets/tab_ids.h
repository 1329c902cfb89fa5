// The open-incident tab list of the tickets page ("tabs=5,7"): a pure
// reader of the query text and its writer, shared by the page and the fuzz
// target.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Commas and blanks are skipped; each token is read as a signed decimal (a
// token that does not start with one reads 0, and the rest of the token up
// to the next comma is skipped); each value above 0 is kept once, in order.
void ParseTabIds(std::string_view text, std::vector<int64_t>* out);
// The ids as decimals joined with "," (empty for none).
std::string JoinIds(const std::vector<int64_t>& ids);
