// Cutting UTF-8 text to a byte budget without splitting a character, for
// the texts that are stored or sent with a byte limit. Not a UTF-8 validator
// (a stray continuation byte is backed over like any other).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The length of the longest start of text that holds at most max bytes and
// does not end inside a character: max itself (or the whole text) unless the
// byte at max continues a character, else the start of that character.
size_t Utf8CutLength(std::string_view text, size_t max);
// The first Utf8CutLength(text, max) bytes of text.
std::string CutUtf8(std::string_view text, size_t max);
