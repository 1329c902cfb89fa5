// Reading WMI property values: a value as a number or as text, and one
// string property of an object as UTF-8. The UTF-8/UTF-16 conversions
// themselves are the seam's (platform/wmi/wmi_text.h). Not the sensor
// logic's parsing of settings.
#pragma once

#include <string>

#include "platform/wmi/wmi_text.h"
#include "platform/wmi/wmi_variant.h"

class IWmiObject;

// A trimmed text of "true"/"false" (any case) as 1/0, else the finite
// decimal number strtod reads at its start (what follows is ignored).
bool WmiNumberFromText(const std::string& text, double* out);

// The value as a number: integers, reals, VT_BOOL as 1/0, a text through
// WmiNumberFromText, every other scalar through the type change (VT_EMPTY 0,
// VT_DATE its day number). false (and *out untouched) when there is none.
bool VariantToNumber(const WmiVariant& v, double* out);
// A non-null text as it is; a number with integers exact and reals with
// "%.17g", so that distinct counters never print alike; else the type
// change's text. false (and *out untouched) when there is none.
bool VariantToText(const WmiVariant& v, std::string* out);
// The string property name of object as UTF-8; "" when it cannot be read,
// is null or is not a string.
std::string VariantToUtf8(IWmiObject& object, const std::u16string& name);
// The seam's text of a narrow text (the ANSI code page is UTF-8 here).
std::u16string WmiBstrFromUtf8(const std::string& text);
