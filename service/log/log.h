// The process log: one text file per process, a line per event stamped with
// the local time, written under one lock from any thread, flushed at once and
// rolled over to a single previous generation ("<path>.1") at its size cap.
// Before LogOpen (and after LogClose) lines go to standard output unstamped.
// Not a structured or remote log; where the file lives is the caller's choice.
#pragma once

#include <cstdint>
#include <cstdio>

// Opens (or reopens) the log for appending. capBytes <= 0 means 20 MiB.
// Returns 0 when open, -1 when not (lines then go to standard output).
int LogOpen(const char* path, int echo, int64_t capBytes);
void LogClose();

// Formats one line (at most 1599 characters of text are kept) and writes it.
// Never fails towards the caller.
void LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Moves standard output and standard error onto the log file so that text
// printed by libraries lands in the log too.
void LogRedirectStdStreams();

// Reopens a standard stream on path (for writing when path is "NUL", which
// stands for /dev/null, else for appending); falls back to "NUL".
void ReopenStdStream(const char* path, FILE* stream);

// Test seams: the clock that stamps lines and decides roll-over retries, and
// the rename used for roll-over (so a failing rename can be simulated).
using LogClockFn = int64_t (*)();
using LogRenameFn = int (*)(const char* from, const char* to);
void LogSetTestHooks(LogClockFn clock, LogRenameFn rename);
