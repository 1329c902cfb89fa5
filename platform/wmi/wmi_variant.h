// The value of a WMI property as the seam carries it, in the shape of a COM
// VARIANT: the VT_* type code (VT_ARRAY flag included), the scalar, a UTF-16
// text with its null case, or the elements of an array with their lower
// bound; and the type change the WMI code relies on. Not a full VARIANT:
// only the types WMI properties use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint16_t VT_EMPTY = 0;
constexpr uint16_t VT_NULL = 1;
constexpr uint16_t VT_I2 = 2;
constexpr uint16_t VT_I4 = 3;
constexpr uint16_t VT_R4 = 4;
constexpr uint16_t VT_R8 = 5;
constexpr uint16_t VT_CY = 6;    // a currency: the integer is the value times 10000
constexpr uint16_t VT_DATE = 7;  // the real is the day number from 1899-12-30
constexpr uint16_t VT_BSTR = 8;
constexpr uint16_t VT_BOOL = 11;     // the integer is -1 (true) or 0
constexpr uint16_t VT_DECIMAL = 14;  // the real holds the value
constexpr uint16_t VT_I1 = 16;
constexpr uint16_t VT_UI1 = 17;
constexpr uint16_t VT_UI2 = 18;
constexpr uint16_t VT_UI4 = 19;
constexpr uint16_t VT_I8 = 20;
constexpr uint16_t VT_UI8 = 21;
constexpr uint16_t VT_INT = 22;
constexpr uint16_t VT_UINT = 23;
constexpr uint16_t VT_ARRAY = 0x2000;

constexpr int32_t kWmiTypeMismatch = static_cast<int32_t>(0x80020005u);  // DISP_E_TYPEMISMATCH

struct WmiVariant {
  uint16_t vt = VT_EMPTY;
  int64_t i = 0;         // the signed kinds, VT_BOOL, VT_CY
  uint64_t u = 0;        // the unsigned kinds
  double r = 0;          // VT_R4, VT_R8, VT_DATE, VT_DECIMAL
  bool textNull = true;  // VT_BSTR: a null string
  std::u16string text;
  std::vector<WmiVariant> elements;  // VT_ARRAY | element type
  int32_t lowerBound = 0;

  static WmiVariant Signed(uint16_t vt, int64_t v);
  static WmiVariant Unsigned(uint16_t vt, uint64_t v);
  static WmiVariant Real(uint16_t vt, double v);
  static WmiVariant Bool(bool v);
  static WmiVariant Text(const std::u16string& v);
  static WmiVariant NullText();
  static WmiVariant Null();
};

// In place of VariantChangeType with flags 0, to VT_R8 or VT_BSTR: VT_EMPTY
// gives 0 (or an empty text), VT_NULL and arrays are refused, every scalar
// kind converts, a text converts when it reads as a number (blanks around
// it allowed). A number becomes text with integers exact and reals with
// "%.17g"; a VT_DATE becomes ISO 8601 ("2024-05-01T13:45:00"). 0 or
// kWmiTypeMismatch.
int32_t WmiVariantChangeType(const WmiVariant& in, uint16_t vt, WmiVariant* out);
