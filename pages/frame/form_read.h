// Readers of what a console form or query posts: a field's text, bounded
// lengths in UTF-16 code units with the "too_long" answer, signed decimal
// numbers (no digits read 0), strict unsigned decimals, comma-separated id
// lists and their de-duplication. Pure functions
// over texts, so every page and the fuzz target share them.
// Not here: parsing the body itself (CWebRequest::ReadForm).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CWebRequest;

// The posted field's value; empty when the field is absent or empty.
std::string GetFormFieldString(CWebRequest* request, const char* name);
// The same cut to its first 158 bytes and ended at the first NUL byte (the
// threshold forms' fields).
std::string GetFormFieldShort(CWebRequest* request, const char* name);
// {"ok":false,"error":"too_long","field":"<label>","message":"The <label>
// is too long (<maximum> characters at most)."}; label "value" when empty.
std::string TooLongJson(std::string_view label, long long maximum);
std::string TooLongMessage(std::string_view label, long long maximum);
// A signed decimal integer: leading blanks skipped, an optional sign, then
// digits up to the first other character; no digits read 0. Saturates at
// the int64 bounds instead of overflowing.
int64_t ParseDecimalInt64(std::string_view text);
// The text cut at every comma, each piece read as above, the values above
// 0 kept in order (duplicates included).
std::vector<int64_t> ParseIdList(std::string_view text);
// Each id's first occurrence, in input order.
std::vector<int64_t> UniqueIds(const std::vector<int64_t>& ids);
// The values a strict unsigned decimal saturates at (10^15).
constexpr int64_t kUnsignedDecimalCap = 1000000000000000;
// A whole unsigned decimal: blanks (space, tab, CR, LF) around one run of
// digits and nothing else. 1 parsed (*value, and the kept digits without
// leading zeros, one digit at least, as an offset into text and a count),
// 0 empty or blank, -1 anything else. The value stays at
// kUnsignedDecimalCap once it reaches it. Outputs may be null.
int ParseUnsignedDecimal(std::string_view text, int64_t* value, size_t* digitsAt, size_t* digitCount);
// UTF-16 code units of a UTF-8 text: a four-byte sequence counts 2, every
// other sequence and every stray byte 1.
size_t FormTextUnits(std::string_view text);
