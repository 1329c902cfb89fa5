// Reading the little a crash-report descriptor needs from a minidump file
// (header time and exception record), and splitting the names under which
// incoming dumps arrive ("<image>.<pid>.dmp"). Not a minidump parser.
#pragma once

#include <cstdint>
#include <string>

struct MinidumpSummary {
  bool valid = false;  // an exception record was found
  uint32_t exceptionCode = 0;
  uint32_t threadId = 0;
  uint64_t exceptionAddress = 0;
  uint32_t dumpTime = 0;  // Unix seconds from the header; 0 when absent
};

// 0 when the file has a valid minidump header (with or without an exception
// record), -1 otherwise.
int ReadMinidumpSummary(const std::string& path, MinidumpSummary* out);

// "<image>.<pid>.<ext>": pid only when 1 to 10 decimal digits; a name with
// one dot gives the image alone.
void ParseWerDumpName(const std::string& fileName, std::string* image, std::string* pid);
