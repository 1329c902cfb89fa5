// Fuzz target: posted numbers and sensor codes from arbitrary bytes through
// the strict unsigned decimal and the sensor code shortening. A parsed value
// never passes the cap and its digits are digits without a leading zero; a
// shortened code fits 128 UTF-16 units and shortening it again changes
// nothing; id lists de-duplicate to distinct positive ids.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "pages/frame/form_read.h"
#include "pages/frame/sensor_code.h"
#include "service/text/utf16_units.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  int64_t value = -1;
  size_t at = 0, count = 0;
  const int parsed = ParseUnsignedDecimal(text, &value, &at, &count);
  if (parsed == 1) {
    if (value < 0 || value > kUnsignedDecimalCap || count == 0 || at + count > size) abort();
    for (size_t i = at; i < at + count; ++i) {
      if (text[i] < '0' || text[i] > '9') abort();
    }
    if (count > 1 && text[at] == '0') abort();
  } else if ((parsed != 0 && parsed != -1) || value != 0 || count != 0) {
    abort();
  }
  const std::string code = ShortenSensorCode(text);
  if (Utf16Length(code) > kSensorCodeMaxUnits) abort();
  if (ShortenSensorCode(code) != code) abort();
  if (Utf16Length(text) <= kSensorCodeMaxUnits && code != text) abort();
  const std::vector<int64_t> ids = UniqueIds(ParseIdList(text));
  const std::set<int64_t> distinct(ids.begin(), ids.end());
  if (distinct.size() != ids.size()) abort();
  for (int64_t id : ids) {
    if (id <= 0) abort();
  }
  return 0;
}
