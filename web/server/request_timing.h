// Small helpers the console controllers share: the "[req]" line that records
// how long a request took and how it was answered, the operator's sentence
// after a failed write, the current Unix time, and the group-tree walk of the
// device tree search.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class CWebRequest;

// Placed on the stack at the start of ProcessInput; its end of scope prints
// "[req] <ms>ms <status> <method> <uri>" on standard output through the
// request log: at once, or, for the web server's own mark of every request
// (gathered), by the log's writer before the connection closes.
struct nv_request_timing_t {
  using TickFn = uint64_t (*)();  // milliseconds; the monotonic clock unless set

  explicit nv_request_timing_t(CWebRequest* request, TickFn ticks = nullptr);
  ~nv_request_timing_t();
  nv_request_timing_t(const nv_request_timing_t&) = delete;
  nv_request_timing_t& operator=(const nv_request_timing_t&) = delete;

  CWebRequest* request;
  TickFn ticks;
  uint64_t startMs;
  bool gathered = false;
};

void LogRequestTiming(const nv_request_timing_t& mark);

// The operator's sentence after a change could not be stored. connectionLost
// is the database layer's word that this thread's last statement found the
// connection lost.
std::string DbFailureSentence(const std::string& prefix, const std::string& detail,
                              bool connectionLost);

int64_t UnixTimeNow();

// Adds the group and, to a depth of 64 below the start, every group under it
// to groupsOut and their members to membersOut. A cycle ends at that depth.
void CollectGroupDescendants(const std::map<int64_t, std::vector<int64_t>>& members,
                             const std::map<int64_t, std::vector<int64_t>>& childGroups,
                             int64_t group, int depth, std::set<int64_t>* membersOut,
                             std::set<int64_t>* groupsOut);
