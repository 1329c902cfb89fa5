// Fuzz target: a remote probe's stored health text as the receiver answer
// reads it. Whatever the bytes, the result is "{}" or one object that reads
// back to itself (the canonical form is a fixed point).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pages/flows/flow_health_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string out = CanonicalHealthJson(text);
  if (out.empty() || out[0] != '{' || out.back() != '}') abort();
  if (CanonicalHealthJson(out) != out) abort();
  return 0;
}
