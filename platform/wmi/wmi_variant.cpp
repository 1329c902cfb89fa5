// The VARIANT-shaped value and its type change.
#include "platform/wmi/wmi_variant.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/wmi/wmi_text.h"

WmiVariant WmiVariant::Signed(uint16_t vt, int64_t v) {
  WmiVariant x;
  x.vt = vt;
  x.i = v;
  return x;
}
WmiVariant WmiVariant::Unsigned(uint16_t vt, uint64_t v) {
  WmiVariant x;
  x.vt = vt;
  x.u = v;
  return x;
}
WmiVariant WmiVariant::Real(uint16_t vt, double v) {
  WmiVariant x;
  x.vt = vt;
  x.r = v;
  return x;
}
WmiVariant WmiVariant::Bool(bool v) { return Signed(VT_BOOL, v ? -1 : 0); }
WmiVariant WmiVariant::Text(const std::u16string& v) {
  WmiVariant x;
  x.vt = VT_BSTR;
  x.textNull = false;
  x.text = v;
  return x;
}
WmiVariant WmiVariant::NullText() {
  WmiVariant x;
  x.vt = VT_BSTR;
  return x;
}
WmiVariant WmiVariant::Null() {
  WmiVariant x;
  x.vt = VT_NULL;
  return x;
}

namespace {

bool IsSigned(uint16_t vt) { return vt == VT_I1 || vt == VT_I2 || vt == VT_I4 || vt == VT_I8 || vt == VT_INT; }
bool IsUnsigned(uint16_t vt) { return vt == VT_UI1 || vt == VT_UI2 || vt == VT_UI4 || vt == VT_UI8 || vt == VT_UINT; }

bool TextNumber(const std::u16string& wide, double* out) {
  std::string text;
  if (!WideToUtf8(wide, &text)) return false;
  const char* p = text.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  if (!*p) return false;
  char* end = nullptr;
  errno = 0;
  const double v = strtod(p, &end);
  if (end == p || errno == ERANGE || !std::isfinite(v)) return false;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end) return false;
  *out = v;
  return true;
}

std::string NumberText(double v) {
  char text[64];
  if (std::floor(v) == v && std::fabs(v) < 1e15)
    snprintf(text, sizeof text, "%.0f", v);
  else
    snprintf(text, sizeof text, "%.17g", v);
  return text;
}

std::string DateText(double days) {
  // Day 0 is 1899-12-30, 25569 days before 1970-01-01.
  const double seconds = std::round((days - 25569.0) * 86400.0);
  if (!std::isfinite(seconds) || std::fabs(seconds) > 3e11) return NumberText(days);
  const time_t t = static_cast<time_t>(seconds);
  tm parts{};
  if (!gmtime_r(&t, &parts)) return NumberText(days);
  char text[40];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  return text;
}

}  // namespace

int32_t WmiVariantChangeType(const WmiVariant& in, uint16_t vt, WmiVariant* out) {
  if (in.vt & VT_ARRAY) return kWmiTypeMismatch;
  double number = 0;
  std::string text;
  bool isText = false;
  if (in.vt == VT_EMPTY) {
    number = 0;
    isText = vt == VT_BSTR;
  } else if (in.vt == VT_NULL) {
    return kWmiTypeMismatch;
  } else if (IsSigned(in.vt)) {
    number = static_cast<double>(in.i);
    text = std::to_string(in.i);
    isText = true;
  } else if (IsUnsigned(in.vt)) {
    number = static_cast<double>(in.u);
    text = std::to_string(in.u);
    isText = true;
  } else if (in.vt == VT_BOOL) {
    number = in.i ? -1 : 0;
    text = in.i ? "True" : "False";
    isText = true;
  } else if (in.vt == VT_CY) {
    number = static_cast<double>(in.i) / 10000.0;
    text = NumberText(number);
    isText = true;
  } else if (in.vt == VT_R4 || in.vt == VT_R8 || in.vt == VT_DECIMAL) {
    number = in.r;
    text = NumberText(number);
    isText = true;
  } else if (in.vt == VT_DATE) {
    number = in.r;
    text = DateText(in.r);
    isText = true;
  } else if (in.vt == VT_BSTR) {
    if (vt == VT_BSTR) {
      *out = in;  // a null text stays null
      return 0;
    }
    if (!TextNumber(in.text, &number)) return kWmiTypeMismatch;
  } else {
    return kWmiTypeMismatch;
  }
  if (vt == VT_R8) {
    *out = WmiVariant::Real(VT_R8, number);
    return 0;
  }
  if (vt == VT_BSTR && isText) {
    *out = WmiVariant::Text(Utf8ToWide(text));
    return 0;
  }
  return kWmiTypeMismatch;
}
