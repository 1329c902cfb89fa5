// Fuzz target: arbitrary bytes as a UTF-8 text through Utf8ToWide and back,
// as a host name through IsLocalHost, and as scripted property values (the
// first byte picks the type) through VariantToNumber and VariantToText.
// Valid UTF-8 must come back unchanged; a text must never be invented for a
// value that has none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "protocols/wmi/wmi_convert.h"
#include "service/net/local_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::u16string wide = Utf8ToWide(text);
  std::string back;
  if (!WideToUtf8(wide, &back)) abort();  // a decoded text always encodes
  const std::string head = text.substr(0, text.find('\0'));
  if (!wide.empty() && back != head) abort();
  IsLocalHost(text.substr(0, 300));

  if (size < 1) return 0;
  static const uint16_t kTypes[] = {VT_EMPTY,   VT_NULL, VT_I2,   VT_I4,   VT_R4,
                                    VT_R8,      VT_CY,   VT_DATE, VT_BSTR, VT_BOOL,
                                    VT_DECIMAL, VT_I1,   VT_UI1,  VT_UI2,  VT_UI4,
                                    VT_I8,      VT_UI8,  VT_INT,  VT_UINT, static_cast<uint16_t>(VT_ARRAY | VT_I4),
                                    99};
  WmiVariant v;
  v.vt = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
  uint64_t bits = 0;
  memcpy(&bits, data + 1, std::min<size_t>(size - 1, sizeof bits));
  v.i = static_cast<int64_t>(bits);
  v.u = bits;
  memcpy(&v.r, &bits, sizeof v.r);
  if (v.vt == VT_BSTR) {
    v.textNull = data[0] & 0x80;
    v.text = Utf8ToWide(text.substr(1));
  }
  double number = -1.5;
  const bool hasNumber = VariantToNumber(v, &number);
  if (!hasNumber && number != -1.5) abort();
  std::string out = "untouched";
  if (!VariantToText(v, &out) && out != "untouched") abort();
  if (v.vt == VT_NULL || (v.vt & VT_ARRAY)) {
    if (hasNumber || out != "untouched") abort();
  }
  return 0;
}
