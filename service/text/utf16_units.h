// Lengths of UTF-8 texts in UTF-16 units, as the database columns and the
// console count them, and cutting a text to such a limit. Not a byte cut
// (service/text/utf8_cut.h) and not a UTF-8 validator.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-16 units of a UTF-8 text: a valid 4-byte sequence counts 2, any other
// valid sequence 1, every stray byte 1.
size_t Utf16Length(std::string_view text);
// The text cut before the first sequence that would pass the limit.
std::string ClipUtf16Units(std::string_view text, size_t limit);
