// Linux form of the descriptor limit: getrlimit and setrlimit of
// RLIMIT_NOFILE.
#include "platform/host/open_file_limit.h"

#include <sys/resource.h>

nv_open_file_limit_t RaiseOpenFileLimit(uint64_t wanted) {
  nv_open_file_limit_t out;
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return out;
  const auto figure = [](rlim_t v) { return v == RLIM_INFINITY ? uint64_t{0} : static_cast<uint64_t>(v); };
  out.before = out.now = figure(limit.rlim_cur);
  out.hard = figure(limit.rlim_max);
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return out;
  const rlim_t target = limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted ? limit.rlim_max
                                                                                   : static_cast<rlim_t>(wanted);
  if (target <= limit.rlim_cur) return out;
  limit.rlim_cur = target;
  if (setrlimit(RLIMIT_NOFILE, &limit) == 0) out.now = figure(target);
  return out;
}
