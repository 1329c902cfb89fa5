// The conversions between UTF-8 and the UTF-16 texts of the WMI seam, in
// place of the code-page calls: the system's ANSI code page is UTF-8 here.
// Not a general Unicode library.
#pragma once

#include <string>

// UTF-8 read up to its first NUL to UTF-16; invalid UTF-8 (bad sequences,
// overlong forms, surrogates, code points above U+10FFFF) gives an empty text.
std::u16string Utf8ToWide(const std::string& text);
// UTF-16 to UTF-8, false (and *out untouched) on an unpaired surrogate.
bool WideToUtf8(const std::u16string& text, std::string* out);
