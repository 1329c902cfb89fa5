// The installed WMI client and the platform's own, which cannot reach WMI:
// DCOM and the WMI service exist only on Windows hosts. It answers at once
// and sends nothing.
#include "platform/wmi/wmi_client.h"

#include <atomic>

const char kWmiNotAvailableText[] = "WMI is not available on this platform";

namespace {

class CUnavailableWmiClient : public IWmiClient {
 public:
  int32_t ConnectServer(const WmiConnectTexts&, std::shared_ptr<IWmiServices>* services, std::string* text) override {
    if (services) services->reset();
    if (text) *text = kWmiNotAvailableText;
    return kWmiNotAvailableCode;
  }
  bool CanAskRemoteHosts() const override { return false; }
};

CUnavailableWmiClient g_platform;
std::atomic<IWmiClient*> g_installed{nullptr};
std::atomic<uint64_t> g_generation{0};

}  // namespace

IWmiClient* WmiClient() {
  IWmiClient* c = g_installed.load();
  return c ? c : &g_platform;
}

void InstallWmiClient(IWmiClient* client) {
  g_installed.store(client);
  g_generation.fetch_add(1);
}

uint64_t WmiClientGeneration() { return g_generation.load(); }
