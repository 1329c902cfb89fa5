// The record format of norvand.cnf: records separated by the byte 0x0F (the
// writer ends each line with 0F 0D 0A) or by the plain line end of a line
// typed in an editor, each a comment ("#" or ";"), a section
// header ("[", "{", "(" or "<" up to any closer), a key with ":" or "=" and
// its value, or a bare word. No quoting, no escaping, no encoding change.
// Not the keys themselves (config.h).
#pragma once

class CStringBuffer;

// One callback per record; exactly one of the texts is meaningful, the
// others are empty.
using ConfigRecordFn = int (*)(const char* key, const char* value, const char* section, void* context);

// Walks the buffer, cutting it in place at every 0x0F and at every LF (with
// a CR before it) that ends a line holding a record, and handing each record
// (and a non-empty remainder) to ConfigParseRecord. A value therefore never
// holds 0x0F or LF. Returns 0.
int ConfigForEachRecord(CStringBuffer* buffer, ConfigRecordFn fn, void* context);
// Parses one zero-terminated record in place and calls fn once.
void ConfigParseRecord(char* record, ConfigRecordFn fn, void* context);

// The line end the writer puts after every line.
constexpr char kConfigLineEnd[] = "\x0F\r\n";
