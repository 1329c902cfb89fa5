// The Redis serialization protocol (RESP 2) as far as the "redis" collector
// needs it: commands as arrays of bulk strings, the reading of one simple,
// error, integer or bulk reply, and a field of an INFO report. Not the
// collector.
#pragma once

#include <string>
#include <vector>

constexpr size_t kRedisMaxLine = 65536;
constexpr size_t kRedisMaxBulk = 4194304;

// "*N" CR LF, then "$len" CR LF, the bytes, CR LF for each argument.
std::string RedisCommand(const std::vector<std::string>& arguments);

// One reply at the start of bytes: 1 with its type ('+', '-', ':' or '$')
// in *type and its text; 0 while more bytes are needed; -1 for an array or
// unknown type, a bad bulk length, or a reply over the limits (a line of
// more than kRedisMaxLine bytes, bulk data over kRedisMaxBulk).
int RedisParseReply(const std::string& bytes, char* type, std::string* text);

// The reply time-out of this thread's reads (ms); the collector sets it
// before its first read on each new socket.
void SetRedisReplyTimeout(int ms);

// Reads one reply from a blocking socket in reads of up to 16 KiB, the whole
// read bounded by the reply time-out and the wait budget's deadline: the
// type, or 0 on failure, time-out, stop or close. Each read returns with the
// bytes that have arrived or sleeps at most the socket's receive time-out,
// which it sets to a slice of at most 250 ms (and the budget's cap) so that
// the stop check is asked between slices.
char RedisReadReply(int socket, std::string* text);

// One send: true when it reports every byte.
bool SendAll(int socket, const char* data, int length);

// The number after "field:" on the first line that begins so (lines end at
// LF; case-sensitive); false when no line does or its value is not wholly a
// number (a size such as "1.04M" is not).
bool InfoFieldValue(const std::string& info, const std::string& field, double* value);
