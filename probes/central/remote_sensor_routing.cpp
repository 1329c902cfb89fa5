// Which probe serves a device's sensor, and what this server keeps of a
// remote probe's results (not yet: the results store is a stand-in).
#include <algorithm>

#include "poll/collect/collect_job.h"
#include "probes/central/probe_central.h"
#include "service/not_built.h"
#include "storage/dbu/dbu.h"

namespace {

// The default age limit of a shipped result, in s.
constexpr int64_t kResultAgeS = 900;

}  // namespace

int64_t RemoteProbeOfDevice(void* state, int64_t did) {
  auto* s = static_cast<ProbeRoutingState*>(state);
  if (!s || !s->db) return -1;
  int64_t probe = 0;
  if (CDBU::SelectFirstInt64(s->db,
                             "SELECT COALESCE(monitored_by_probe_id,0) FROM nrvn_s_device WHERE did=" +
                                 std::to_string(did),
                             &probe) < 0)
    return -1;
  return probe;
}

int JudgeRemoteSensor(void*, const CollectJob&, std::vector<nv_reading_t>*) {
  LogNotBuiltOnce("probes", "the store of remote probe results");
  return -3;
}

int64_t RemoteResultMaxAge(void*, const CollectJob& job) {
  return std::max<int64_t>(kResultAgeS, (3 * static_cast<int64_t>(job.interval_s) + 1) / 2);
}

bool CanAddVantage(const std::string& method, int64_t pbid, int64_t place) {
  if (pbid <= 0 || pbid == place) return false;
  for (const char* central : {"events", "self", "flow", "expr", "probehealth", "push", "composite"})
    if (method == central) return false;
  return true;
}
