// Request timing line, failure sentence, Unix time and group walk.
#include "web/server/request_timing.h"

#include <cstdio>
#include <ctime>

#include "platform/host/monotonic_clock.h"
#include "service/log/log_text.h"
#include "web/server/request_log.h"
#include "web/server/web_request.h"

nv_request_timing_t::nv_request_timing_t(CWebRequest* req, TickFn tickFn)
    : request(req), ticks(tickFn ? tickFn : MonotonicMs), startMs(ticks()) {}

nv_request_timing_t::~nv_request_timing_t() { LogRequestTiming(*this); }

void LogRequestTiming(const nv_request_timing_t& mark) {
  if (!mark.request) return;
  unsigned long long elapsed = mark.ticks() - mark.startMs;
  int m = mark.request->Method();
  // Every request prints one, from many threads at once: through the
  // request log, one whole line at a time.
  char line[512];
  // The decoded path is outside text: "%0A" must not start a line.
  const std::string path = LogSafeText(mark.request->Uri() ? mark.request->Uri() : "");
  const int n = snprintf(line, sizeof line, "[req] %llums %d %s %s\n", elapsed, mark.request->Status(),
                         m == 1 ? "GET" : m == 2 ? "POST" : "?", path.c_str());
  if (n <= 0) return;
  size_t length = static_cast<size_t>(n);
  if (length >= sizeof line) {  // cannot happen with URIs below 390 characters; the line still ends
    length = sizeof line - 1;
    line[length - 1] = '\n';
  }
  RequestLogWrite(line, length, !mark.gathered);
}

std::string DbFailureSentence(const std::string& prefix, const std::string& detail,
                              bool connectionLost) {
  if (connectionLost) {
    return (detail.empty() ? "the connection to the database was lost while the change was being "
                             "stored"
                           : detail) +
           " - reload the page to see whether it was stored before trying again";
  }
  return prefix + detail + ". Try again";
}

int64_t UnixTimeNow() { return static_cast<int64_t>(time(nullptr)); }

void CollectGroupDescendants(const std::map<int64_t, std::vector<int64_t>>& members,
                             const std::map<int64_t, std::vector<int64_t>>& childGroups,
                             int64_t group, int depth, std::set<int64_t>* membersOut,
                             std::set<int64_t>* groupsOut) {
  if (depth > 64 || !membersOut || !groupsOut) return;
  groupsOut->insert(group);
  if (auto it = members.find(group); it != members.end()) {
    membersOut->insert(it->second.begin(), it->second.end());
  }
  if (auto it = childGroups.find(group); it != childGroups.end()) {
    for (int64_t child : it->second) {
      CollectGroupDescendants(members, childGroups, child, depth + 1, membersOut, groupsOut);
    }
  }
}
