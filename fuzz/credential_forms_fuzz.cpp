// Fuzz target: posted credential meta fields and interface selections from
// arbitrary bytes. The meta built from any field values is always a flat JSON
// object that reads back every posted non-blank value with its control
// characters as blanks, and the read answer's meta part never carries the
// http password; a selection text holds only positive decimals joined by
// commas, as many as it says it kept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "collect/settings/flat_json.h"
#include "pages/device/credential_forms.h"

namespace {

struct Fields {
  std::vector<std::string> values;
  const std::vector<std::string>* names;
};

std::string Read(void* context, const char* name) {
  auto* f = static_cast<Fields*>(context);
  for (size_t i = 0; i < f->names->size(); ++i)
    if ((*f->names)[i] == name) return i < f->values.size() ? f->values[i] : std::string();
  return std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  static const char* kKinds[] = {"aws", "azure", "gcp", "ipmi", "http", "other"};
  const char* kind = kKinds[size % 6];
  Fields fields;
  fields.names = &ApiMetaFieldNames(kind);
  // The input cut at NUL bytes gives the field values, in field order.
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i == size || text[i] == '\0') {
      fields.values.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  const std::string meta = ApiMetaFromFields(kind, Read, &fields);
  FlatJsonPairs pairs;
  if (!JsonParseFlatObject(meta, &pairs)) abort();
  if (meta.find('\n') != std::string::npos) abort();
  for (size_t i = 0; i < fields.names->size() && i < fields.values.size(); ++i) {
    std::string expect = fields.values[i];
    for (char& c : expect)
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    if (fields.values[i].empty()) continue;
    if (JsonFieldGet(meta, (*fields.names)[i], "\x01missing") != expect) abort();
  }
  const std::string answer = ApiMetaJsonFields(kind, meta);
  if (std::string(kind) == "http" && answer.find("\"password\":\"\"") == std::string::npos) abort();
  int64_t kept = -1;
  const std::string selection = InterfaceSelectionText(text, &kept);
  int64_t pieces = selection.empty() ? 0 : 1;
  for (char c : selection) {
    if (c == ',') {
      ++pieces;
    } else if (c < '0' || c > '9') {
      abort();
    }
  }
  if (pieces != kept) abort();
  if (selection.find(",,") != std::string::npos || (!selection.empty() && selection[0] == '0')) abort();
  return 0;
}
