// Stand-in of the discovery runner until the discovery methods are built.
#include "discovery/local_discovery.h"

#include "service/not_built.h"

int RunLocalDiscovery(const std::vector<std::string>&, const std::vector<std::string>&, int32_t, bool,
                      disc_finding_t* finding, const DiscoveryOptions&, std::vector<DiscoveryMethodTiming>* timings,
                      const std::atomic<int32_t>*, int32_t) {
  LogNotBuiltOnce("probe", "the discovery runner (sweeps find nothing)");
  if (finding) DiscoveryFindingFree(finding);
  if (timings) timings->clear();
  return 0;
}
