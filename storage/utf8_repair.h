// UTF-8 checks for the database layer: validating one sequence, counting and
// replacing invalid stretches with U+FFFD, and trimming a text that was cut
// inside a sequence. Stateless; not a general Unicode library.
#pragma once

#include <cstdint>

class CStringBuffer;

// 1 when p starts with one well-formed sequence (consumed = its length), else
// 0 (consumed = the bytes to replace, at least 1).
int utf8_check_sequence(const unsigned char* p, int32_t len, int32_t* consumed);

// Number of invalid stretches; repairedLen (may be null) receives the length
// after repair, or -1 when that would exceed 2147483646.
int32_t utf8_count_invalid(const char* p, int32_t len, int32_t* repairedLen);

// 0 when p is valid (out untouched), the number of stretches replaced (out
// holds the repaired bytes), or -1 when the copy could not be made.
int32_t utf8_repair(const char* p, int32_t len, CStringBuffer* out);

// Removes an incomplete multi-byte sequence left at the end of a cut text.
void utf8_trim_partial_tail(char* text);

// Copies src into dst (capacity cap bytes plus NUL), cut at a sequence
// boundary when it is longer.
void utf8_copy_cut(char* dst, const char* src, int32_t cap);
