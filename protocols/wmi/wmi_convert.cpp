// WMI value conversions.
#include "protocols/wmi/wmi_convert.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/wmi/wmi_client.h"

bool WmiNumberFromText(const std::string& in, double* out) {
  if (!out) return false;
  size_t b = in.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return false;
  const std::string text = in.substr(b, in.find_last_not_of(" \t\r\n") - b + 1);
  if (strcasecmp(text.c_str(), "true") == 0) {
    *out = 1;
    return true;
  }
  if (strcasecmp(text.c_str(), "false") == 0) {
    *out = 0;
    return true;
  }
  // A leading decimal number counts, whatever follows it ("12abc" is 12);
  // hexadecimal, infinite and NaN values do not.
  const size_t digits = text[0] == '+' || text[0] == '-' ? 1 : 0;
  if (text.size() > digits + 1 && text[digits] == '0' && (text[digits + 1] == 'x' || text[digits + 1] == 'X'))
    return false;
  char* end = nullptr;
  const double v = strtod(text.c_str(), &end);
  if (end == text.c_str() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool VariantToNumber(const WmiVariant& v, double* out) {
  switch (v.vt) {
    case VT_I2:
    case VT_I4:
    case VT_INT:
    case VT_I8:
      *out = static_cast<double>(v.i);
      return true;
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UINT:
    case VT_UI8:
      *out = static_cast<double>(v.u);
      return true;
    case VT_R4:
    case VT_R8:
      *out = v.r;
      return true;
    case VT_BOOL:
      *out = v.i != 0 ? 1 : 0;
      return true;
    case VT_BSTR: {
      std::string text;
      if (!WideToUtf8(v.text, &text)) return false;
      return WmiNumberFromText(text, out);
    }
    default: {
      WmiVariant r8;
      if (WmiVariantChangeType(v, VT_R8, &r8) != 0) return false;
      *out = r8.r;
      return true;
    }
  }
}

bool VariantToText(const WmiVariant& v, std::string* out) {
  if (v.vt == VT_BSTR && !v.textNull) return WideToUtf8(v.text, out);
  char text[64];
  switch (v.vt) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_INT:
    case VT_I8:
      snprintf(text, sizeof text, "%" PRId64, v.i);
      *out = text;
      return true;
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UINT:
    case VT_UI8:
      snprintf(text, sizeof text, "%" PRIu64, v.u);
      *out = text;
      return true;
    default:
      break;
  }
  double number = 0;
  if (VariantToNumber(v, &number)) {
    if (std::floor(number) == number && std::fabs(number) < 1e15)
      snprintf(text, sizeof text, "%.0f", number);
    else
      snprintf(text, sizeof text, "%.17g", number);
    *out = text;
    return true;
  }
  WmiVariant bstr;
  if (WmiVariantChangeType(v, VT_BSTR, &bstr) != 0 || bstr.textNull) return false;
  return WideToUtf8(bstr.text, out);
}

std::string VariantToUtf8(IWmiObject& object, const std::u16string& name) {
  WmiVariant value;
  if (object.Get(name, &value, nullptr) < 0 || value.vt != VT_BSTR || value.textNull) return "";
  std::string text;
  if (!WideToUtf8(value.text, &text)) return "";
  return text;
}

std::u16string WmiBstrFromUtf8(const std::string& text) { return Utf8ToWide(text); }
