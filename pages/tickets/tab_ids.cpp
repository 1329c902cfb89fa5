// The open-incident tab list of the tickets page: read from the "tabs"
// query text and written back.
#include "pages/tickets/tab_ids.h"

#include <cstdint>

void ParseTabIds(std::string_view text, std::vector<int64_t>* out) {
  if (!out) return;
  out->clear();
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    if (text[i] == ',' || text[i] == ' ') {
      ++i;
      continue;
    }
    bool negative = false;
    if (text[i] == '-' || text[i] == '+') {
      negative = text[i] == '-';
      ++i;
    }
    int64_t v = 0;
    bool over = false;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
      const int d = text[i] - '0';
      if (v > (INT64_MAX - d) / 10) over = true;
      if (!over) v = v * 10 + d;
      ++i;
    }
    if (over) v = INT64_MAX;
    if (negative) v = -v;
    while (i < n && text[i] != ',') ++i;
    if (v > 0) {
      bool seen = false;
      for (int64_t id : *out) seen = seen || id == v;
      if (!seen) out->push_back(v);
    }
  }
}

std::string JoinIds(const std::vector<int64_t>& ids) {
  std::string out;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(ids[i]);
  }
  return out;
}
