// What the sensors tab posts: the instance filter's names and the enable
// review's id lists. The cleaner's promises are checked on every result:
// only the allowed characters, no empty or blank-edged item, the count it
// reports, and cleaning again changes nothing; an id list keeps only ids
// above 0, and its set is the set of its first occurrences.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "pages/frame/form_read.h"
#include "pages/sensors/tab/sensor_text.h"

namespace {

bool Allowed(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '.' ||
         c == '_' || c == ':' || c == '-' || c == ',';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t count = 0;
  const std::string clean = CleanInstanceList(text, &count);
  size_t items = clean.empty() ? 0 : 1;
  for (size_t i = 0; i < clean.size(); ++i) {
    const char c = clean[i];
    if (!Allowed(c)) abort();
    if (c == ',') ++items;
    const bool edge = i == 0 || i + 1 == clean.size() || clean[i - 1] == ',' || clean[i + 1] == ',';
    if (c == ',' && (i == 0 || i + 1 == clean.size() || clean[i + 1] == ',')) abort();  // an empty item
    if (c == ' ' && edge) abort();                                                      // an untrimmed item
  }
  if (items != count) abort();
  size_t again = 0;
  if (CleanInstanceList(clean, &again) != clean || again != count) abort();

  const std::vector<int64_t> ids = ParseIdList(text);
  for (int64_t id : ids)
    if (id <= 0) abort();
  const std::vector<int64_t> unique = UniqueIds(ids);
  const std::set<int64_t> all(ids.begin(), ids.end());
  if (unique.size() != all.size() || std::set<int64_t>(unique.begin(), unique.end()) != all) abort();
  return 0;
}
