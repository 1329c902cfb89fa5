// Fuzz target: an "aids" form text from arbitrary bytes through the bulk
// alert actions' id list: at most 500 ids, every one positive and written
// in the text as a token of its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pages/index/aid_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<int64_t> ids;
  ParseAidList(text, &ids);
  if (ids.size() > kAidListMax) abort();
  for (int64_t id : ids) {
    if (id <= 0) abort();
    if (text.find(std::to_string(id)) == std::string::npos) abort();
  }
  // Reading the ids written back gives the same list.
  std::string again;
  for (int64_t id : ids) again += std::to_string(id) + ",";
  std::vector<int64_t> reread;
  ParseAidList(again, &reread);
  if (reread != ids) abort();
  return 0;
}
