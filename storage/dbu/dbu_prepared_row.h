// The row of CDBU::SelectPrepared on MySQL, delivered in two phases: during
// the row callback, row holds one result record per column with the value's
// byte length and NULL flag but no storage; the callback names storage for
// each column that is not NULL, and the values are copied into it once the
// callback returns. Not the column readers of CDBU::Select rows.
#pragma once

#include <cstdint>

// The byte length of the column's value as text (for a number column its
// decimal text), 0 for NULL.
unsigned long PreparedRowLength(void* row, int index);
int PreparedRowIsNull(void* row, int index);
// The column is copied into *out as a 64-bit integer.
void PreparedRowInt64(void* row, int index, int64_t* out);
// The column is copied into buffer as text, at most size bytes (size at
// least PreparedRowLength for the whole value); no NUL is added.
void PreparedRowText(void* row, int index, char* buffer, unsigned long size);
