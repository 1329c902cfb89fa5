// A whole line written to standard output in one system write, outside the C
// library's stream (and its lock): for lines that many threads print at a
// high rate, such as the console's request timing line. Lines printed through
// the stream are flushed by their printers (the program's convention), so
// the two do not mix within a line.
#pragma once

#include <cstddef>

// Writes length bytes (a line with its end) to standard output; a short or
// interrupted write is continued, a failure is ignored.
void WriteStdoutLine(const char* text, size_t length);
