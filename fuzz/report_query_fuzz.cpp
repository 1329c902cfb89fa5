// Random "from", "to", type and limit texts through the report request's
// hand parsing; aborts when an accepted window is not bounded: from not
// below 0, to above from, at most the longest window; or when a limit
// leaves its range or a number does not read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "reports/api/report_query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // the input splits at NUL bytes into from, to, type, limit and now
  std::string parts[5];
  int at = 0;
  for (size_t i = 0; i < size && at < 5; ++i) {
    if (data[i] == 0) {
      ++at;
      continue;
    }
    parts[at].push_back(static_cast<char>(data[i]));
  }
  const int64_t now = ParseQueryInt64(parts[4].c_str(), 1700000000);
  int64_t from = 0, to = 0;
  const char* fromText = at >= 1 || !parts[0].empty() ? parts[0].c_str() : nullptr;
  if (ReportWindow(fromText, parts[1].c_str(), now, &from, &to)) {
    if (from < 0 || to <= from || to - from > kReportMaxWindowDays * 86400) abort();
  }
  (void)IsReportType(parts[2].c_str());
  const int32_t limit = ReportRowLimit(ParseQueryInt64(parts[3].c_str(), 500), 100000);
  if (limit < 0 || limit > 100000) abort();
  // a parsed number reads back as itself
  const int64_t v = ParseQueryInt64(parts[0].c_str(), 0);
  if (ParseQueryInt64(std::to_string(v).c_str(), 1) != v) abort();
  return 0;
}
