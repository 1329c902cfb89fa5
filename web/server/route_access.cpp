// Method bits and the Allow text of a route's method set.
#include "web/server/route_access.h"

#include <strings.h>

#include <cstring>

namespace {

struct nv_method_name_t {
  const char* name;
  uint32_t bit;
};

constexpr nv_method_name_t kMethods[] = {{"GET", kWebGet},         {"HEAD", kWebHead},     {"POST", kWebPost},
                                         {"PUT", kWebPut},         {"DELETE", kWebDelete}, {"PATCH", kWebPatch},
                                         {"OPTIONS", kWebOptions}};

}  // namespace

uint32_t WebMethodBit(const char* method) {
  if (!method) return kWebOtherMethod;
  for (const nv_method_name_t& m : kMethods) {
    if (strcasecmp(method, m.name) == 0) return m.bit;
  }
  return kWebOtherMethod;
}

void WebAllowText(uint32_t methods, char* out, int size) {
  if (!out || size < 1) return;
  out[0] = 0;
  size_t used = 0;
  for (const nv_method_name_t& m : kMethods) {
    if (!(methods & m.bit)) continue;
    const size_t n = strlen(m.name) + (used ? 2 : 0);
    if (used + n + 1 > static_cast<size_t>(size)) break;
    if (used) {
      memcpy(out + used, ", ", 2);
      used += 2;
    }
    memcpy(out + used, m.name, strlen(m.name) + 1);
    used += strlen(m.name);
  }
}
