// Null implementations of the pass's entry points into what is not built.
#include "poll/pass/not_built_entries.h"

#include "service/not_built.h"

int RecordDeviceReach(CDBU*, bool, int64_t, int64_t, int64_t, const std::string&, const std::string&, int32_t) {
  LogNotBuiltOnce("poll", "the device reach records");
  return 0;
}

int ReadProbeList(CDBU*, ProbeList* out) {
  LogNotBuiltOnce("poll", "the probe list of the polling places");
  if (out) out->clear();
  return -1;
}

std::string ProbePlaceLabel(const ProbeList& probes, int64_t pbid) {
  if (pbid == 0 || pbid == 1) return "this server";
  const auto it = probes.find(pbid);
  if (it == probes.end()) return "probe " + std::to_string(pbid) + " (deleted)";
  return it->second.name.empty() ? "probe " + std::to_string(pbid) : it->second.name;
}
