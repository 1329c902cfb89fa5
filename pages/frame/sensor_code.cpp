// Shortening over-long sensor codes.
#include "pages/frame/sensor_code.h"

#include <cstdio>

#include "service/hash/fnv1a.h"
#include "service/text/utf16_units.h"

std::string ShortenSensorCode(std::string_view code) {
  if (Utf16Length(code) <= kSensorCodeMaxUnits) return std::string(code);
  // "_" and 16 hex digits follow the prefix.
  constexpr size_t kPrefixUnits = kSensorCodeMaxUnits - 17;
  std::string out = ClipUtf16Units(code, kPrefixUnits);
  char tail[24];
  snprintf(tail, sizeof tail, "_%016llx",
           static_cast<unsigned long long>(Fnv1a64(code, kSensorCodeHashStart)));
  out += tail;
  return out;
}
