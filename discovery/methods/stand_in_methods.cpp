// Stand-ins of the discovery methods whose protocols are not built yet: each
// says so once and finds nothing.
#include <string>

#include "discovery/methods/name_probe_methods.h"
#include "service/not_built.h"

namespace {

int NotBuilt(const IDiscoveryMethod& method, std::vector<disc_host_t>* out) {
  if (!out) return 1;
  const std::string what = std::string("the discovery method \"") + method.Name() + "\"";
  LogNotBuiltOnce("probe", what.c_str());
  return 0;
}

}  // namespace

int CTimedStandInMethod::Discover(const std::vector<std::string>&, std::vector<disc_host_t>* out) {
  return NotBuilt(*this, out);
}
