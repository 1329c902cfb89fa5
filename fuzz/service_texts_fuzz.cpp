// Fuzz target: the texts from outside that the service's own collectors
// read -- a push body as a program posts it, and a formula as an operator
// writes it into a sensor's settings. Input: one byte choosing the reader,
// then the text. Properties: no crash, a formula's result is finite, every
// error has a text, and identifiers are plain names.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "collectors/net/service/expression.h"
#include "collectors/net/service/push_payload.h"

namespace {

bool AnyName(void* user, const std::string& name, double* value) {
  const size_t n = name.size() + *static_cast<const size_t*>(user);
  if (n % 5 == 0) return false;
  *value = static_cast<double>(n % 7) - 3;  // zero now and then
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (choice & 1) {
    std::vector<nv_reading_t> out;
    const bool some = ParsePushPayload(text, &out);
    if (some == out.empty()) abort();
    nv_reading_t one;
    ParsePushObject(text, &one);
    return 0;
  }
  size_t salt = choice >> 1;
  double v = 0;
  std::string error;
  if (EvaluateExpression(text, AnyName, &salt, &v, &error)) {
    if (!std::isfinite(v) || !error.empty()) abort();
  } else if (error.empty()) {
    abort();
  }
  std::vector<std::string> names;
  ExprIdentifiers(text, &names);
  for (const std::string& n : names)
    for (char c : n)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) abort();
  return 0;
}
