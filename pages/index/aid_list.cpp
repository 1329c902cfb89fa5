// The incident id list of the bulk alert actions.
#include "pages/index/aid_list.h"

#include <string_view>

#include "pages/frame/form_read.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

void ParseAidList(const std::string& text, std::vector<int64_t>* ids) {
  if (!ids) return;
  size_t at = 0;
  while (at < text.size() && ids->size() < kAidListMax) {
    while (at < text.size() && (text[at] == ',' || IsBlank(text[at]))) ++at;
    if (at >= text.size()) break;
    size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    size_t last = end;
    while (last > at && IsBlank(text[last - 1])) --last;
    const std::string_view token(text.data() + at, last - at);
    bool digits = !token.empty() && token.size() <= 18;
    for (char c : token) digits = digits && c >= '0' && c <= '9';
    if (digits) {
      const int64_t id = ParseDecimalInt64(token);
      if (id > 0) ids->push_back(id);
    }
    at = end;
  }
}
