// The installed WMI client and the platform's own, which cannot reach WMI:
// DCOM and the WMI service exist only on Windows hosts.
#include "collectors/mgmt/wmi/wmi_client.h"

#include <atomic>

const char kWmiNotAvailableText[] = "WMI is not available on this platform";

namespace {

class CUnavailableWmiClient : public IWmiClient {
 public:
  int Query(const WmiQueryTarget&, const std::string&, size_t, std::vector<WmiRow>*, std::string* error) override {
    if (error) *error = kWmiNotAvailableText;
    return -1;
  }
  bool CanAskRemoteHosts() const override { return false; }
};

CUnavailableWmiClient g_platform;
std::atomic<IWmiClient*> g_installed{nullptr};

}  // namespace

IWmiClient* WmiClient() {
  IWmiClient* c = g_installed.load();
  return c ? c : &g_platform;
}

void InstallWmiClient(IWmiClient* client) { g_installed.store(client); }

int32_t WmiHandshakesRunning() { return 0; }
