// A whole line written to standard output in one system write, outside the C
// library's stream (and its lock): for lines that many threads print at a
// high rate, such as the console's request timing line. Lines printed through
// the stream are flushed by their printers (the program's convention), so
// the two do not mix within a line. Also whether anyone reads standard
// output at all.
#pragma once

#include <cstddef>

// Writes length bytes (a line with its end) to standard output; a short or
// interrupted write is continued, a failure is ignored.
void WriteStdoutLine(const char* text, size_t length);

// true when standard output is /dev/null: a run whose output nobody reads
// (the console run a cluster agent starts), so what is printed only once is
// lost.
bool StdoutDiscarded();
