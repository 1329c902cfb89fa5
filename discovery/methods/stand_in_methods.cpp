// Stand-ins of the discovery methods whose protocols are not built yet: each
// says so once and finds nothing.
#include <string>

#include "discovery/methods/agent_methods.h"
#include "service/not_built.h"

namespace {

int NotBuilt(const IDiscoveryMethod& method, std::vector<disc_host_t>* out) {
  if (!out) return 1;
  const std::string what = std::string("the discovery method \"") + method.Name() + "\"";
  LogNotBuiltOnce("probe", what.c_str());
  return 0;
}

}  // namespace

int CSnmpMethod::Discover(const std::vector<std::string>&, std::vector<disc_host_t>* out) {
  return NotBuilt(*this, out);
}
int CWmiMethod::Discover(const std::vector<std::string>&, std::vector<disc_host_t>* out) {
  return NotBuilt(*this, out);
}
int CDhcpLeaseMethod::Discover(const std::vector<std::string>&, std::vector<disc_host_t>* out) {
  return NotBuilt(*this, out);
}
int CAdComputerMethod::Discover(const std::vector<std::string>&, std::vector<disc_host_t>* out) {
  return NotBuilt(*this, out);
}
int CPcapPassiveMethod::Discover(const std::vector<std::string>&, std::vector<disc_host_t>* out) {
  return NotBuilt(*this, out);
}
