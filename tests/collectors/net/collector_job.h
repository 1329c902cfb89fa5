// A job for one collector call in the tests, and the value of its reading.
#pragma once

#include <string>
#include <vector>

#include "collect/collect_job.h"
#include "collect/nv_reading.h"

inline CollectJob NetJob(const std::string& method, const std::string& address, const std::string& cfg) {
  CollectJob job;
  job.method = method;
  job.address = address;
  job.cfg = cfg;
  return job;
}

// Runs fn and gives its result; *value holds the single reading (NaN when
// none).
template <typename Fn>
int RunNet(Fn fn, void* context, const CollectJob& job, double* value) {
  std::vector<nv_reading_t> out;
  const int rc = fn(context, job, &out);
  *value = out.size() == 1 && out[0].instance.empty() && out[0].label.empty() ? out[0].value : -12345.0;
  if (rc == 0 && out.size() != 1) return -99;
  return rc;
}
