// The request log: the "[req]" lines of the web server's worker threads,
// gathered per thread and written to standard output by one writer thread,
// so that many workers answering at once do not each make a system write
// per request into one file. A worker's lines keep their order (a
// connection stays on one worker); a worker's lines are out before its
// connection closes and before the worker ends. A line asked for now, and
// every line of a thread that is not a registered worker, is written before
// the call returns (after the thread's gathered ones).
// Not here: what a line says (request_timing.h).
#pragma once

#include <cstddef>

// One whole line with its end; never split, never mixed with another.
void RequestLogWrite(const char* line, size_t length, bool now);
// The calling thread's lines are gathered from now on (a web worker starts).
void RequestLogThreadStart();
// Writes the calling thread's gathered lines now (its connection closes).
void RequestLogThreadFlush();
// Writes them and gathers no more for this thread (the worker ends).
void RequestLogThreadEnd();
