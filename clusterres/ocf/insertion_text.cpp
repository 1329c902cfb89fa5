// The insertion syntax of the resource library's log texts.
#include "clusterres/ocf/insertion_text.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kMaxInsertions = 9;

// One "%N!conv!" at text[i]: its number and conversion, and its length.
bool ParseInsertion(const char* text, int* number, std::string* conv, size_t* length) {
  if (text[0] != '%' || text[1] < '1' || text[1] > '0' + kMaxInsertions || text[2] != '!') return false;
  const char* end = strchr(text + 3, '!');
  if (!end || end == text + 3) return false;
  *number = text[1] - '0';
  conv->assign(text + 3, static_cast<size_t>(end - (text + 3)));
  // Only what a text or an unsigned number can be rendered with.
  if (conv->find_first_not_of("0123456789sux") != std::string::npos) return false;
  *length = static_cast<size_t>(end + 1 - text);
  return true;
}

}  // namespace

std::string RenderInsertions(const char* format, va_list args) {
  // First the kind of each number, then the arguments in order.
  bool isText[kMaxInsertions + 1] = {};
  int highest = 0;
  for (const char* p = format; *p; ++p) {
    int n;
    std::string conv;
    size_t len;
    if (ParseInsertion(p, &n, &conv, &len)) {
      isText[n] = conv.back() == 's';
      if (n > highest) highest = n;
    }
  }
  std::vector<std::string> texts(static_cast<size_t>(highest) + 1);
  std::vector<unsigned> numbers(static_cast<size_t>(highest) + 1);
  for (int n = 1; n <= highest; ++n) {
    if (isText[n]) {
      const char* s = va_arg(args, const char*);
      texts[n] = s ? s : "";
    } else {
      numbers[n] = va_arg(args, unsigned);
    }
  }
  std::string out;
  for (const char* p = format; *p;) {
    int n;
    std::string conv;
    size_t len;
    if (!ParseInsertion(p, &n, &conv, &len)) {
      out += *p++;
      continue;
    }
    if (conv.back() == 's') {
      out += texts[n];
    } else {
      char buf[32];
      snprintf(buf, sizeof buf, ("%" + conv).c_str(), numbers[n]);
      out += buf;
    }
    p += len;
  }
  return out;
}
