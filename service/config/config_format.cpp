// The norvand.cnf record tokenizer.
#include "service/config/config_format.h"

#include <cstring>

#include "service/buffer/string_buffer.h"

namespace {

bool IsOpener(char c) { return c == '[' || c == '{' || c == '(' || c == '<'; }
bool IsCloser(char c) { return c == ']' || c == '}' || c == ')' || c == '>'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsSignificant(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         IsOpener(static_cast<char>(c)) || c == '#' || c == ';';
}

bool HasSignificant(const char* from, const char* to) {
  for (const char* p = from; p < to; ++p)
    if (IsSignificant(static_cast<unsigned char>(*p))) return true;
  return false;
}

}  // namespace

void ConfigParseRecord(char* record, ConfigRecordFn fn, void* context) {
  char* p = record;
  while (*p && !IsSignificant(static_cast<unsigned char>(*p))) ++p;
  if (!*p || *p == '#' || *p == ';') {
    fn("", "", "", context);
    return;
  }
  if (IsOpener(*p)) {
    char* name = p + 1;
    char* end = name;
    while (*end && !IsCloser(*end)) ++end;
    *end = 0;
    fn("", "", name, context);
    return;
  }
  char* key = p;
  while (*p && !IsBlank(*p) && *p != ':' && *p != '=') ++p;
  if (!*p) {
    fn("", key, "", context);
    return;
  }
  if (IsBlank(*p)) {
    *p++ = 0;
    p += strcspn(p, ":=");
    if (!*p) {
      fn("", key, "", context);
      return;
    }
  }
  *p++ = 0;
  while (IsBlank(*p)) ++p;
  if (*p == '\r') {
    ++p;
    if (*p == '\n') ++p;
  } else if (*p == '\n') {
    ++p;
  }
  fn(key, p, "", context);
}

int ConfigForEachRecord(CStringBuffer* buffer, ConfigRecordFn fn, void* context) {
  char* data = buffer->Data();
  const int32_t n = buffer->Length();
  if (!data) return 0;
  int32_t start = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (data[i] == '\n') {
      // A line typed in an editor ends with a plain newline. It ends its
      // record, so that the next line is not swallowed into its value; the
      // CR LF after a written 0x0F holds nothing and stays with the next
      // record, which skips it.
      if (!HasSignificant(data + start, data + i)) continue;
      data[i] = 0;
      if (i > start && data[i - 1] == '\r') data[i - 1] = 0;
    } else if (data[i] == 0x0F) {
      data[i] = 0;
    } else {
      continue;
    }
    ConfigParseRecord(data + start, fn, context);
    start = i + 1;
  }
  if (start < n) ConfigParseRecord(data + start, fn, context);
  return 0;
}
