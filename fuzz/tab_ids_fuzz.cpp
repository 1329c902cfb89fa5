// Fuzz target: a "tabs" query text from arbitrary bytes through the tickets
// page's tab list: every id is positive, none twice, each written in the
// text, and the list written back reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "pages/tickets/tab_ids.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<int64_t> ids{7};
  ParseTabIds(text, &ids);
  std::set<int64_t> seen;
  for (int64_t id : ids) {
    if (id <= 0) abort();
    if (!seen.insert(id).second) abort();
    // A saturated value stands for a longer run of digits.
    if (id != INT64_MAX && text.find(std::to_string(id)) == std::string::npos) abort();
  }
  std::vector<int64_t> reread;
  ParseTabIds(JoinIds(ids), &reread);
  if (reread != ids) abort();
  return 0;
}
