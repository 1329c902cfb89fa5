// The passive method: a fixed-length capture of LLDP and CDP announcements
// on one or more interfaces at once, each announcement one neighbour record.
#include <chrono>
#include <memory>

#include "discovery/engine/capture_interfaces.h"
#include "discovery/methods/agent_methods.h"
#include "discovery/methods/passive_frames.h"
#include "platform/host/monotonic_clock.h"
#include "platform/net/packet_capture.h"

namespace {

constexpr char kAnnouncementFilter[] = "ether proto 0x88cc or ether dst 01:00:0c:cc:cc:cc";

struct OpenCapture {
  std::string name;
  std::unique_ptr<CPacketCapture> capture;
};

}  // namespace

int CPcapPassiveMethod::Discover(const std::vector<std::string>&, std::vector<disc_host_t>* out) {
  if (!out) return 1;
  const std::vector<std::string> names = SplitCaptureInterfaces(interface_);
  if (names.empty() || !PcapLoad()) return 0;
  std::vector<OpenCapture> captures;
  // Each read waits less when there are several, so one round stays short.
  const int readMs = names.size() > 1 ? 20 : 100;
  for (const std::string& name : names) {
    OpenCapture c{name, std::make_unique<CPacketCapture>()};
    if (!c.capture->Open(name, 65535, true, readMs)) continue;
    c.capture->SetFilter(kAnnouncementFilter);  // unfiltered when it does not compile: the parser rejects the rest
    captures.push_back(std::move(c));
  }
  if (captures.empty()) return 0;
  const uint64_t start = MonotonicMs();
  const uint64_t span = timeoutMs_ > 0 ? static_cast<uint64_t>(timeoutMs_) : 0;
  while (MonotonicMs() - start < span) {
    for (OpenCapture& c : captures) {
      const uint8_t* data = nullptr;
      size_t length = 0;
      while (c.capture->Next(&data, &length) == 1) {
        disc_host_t host;
        if (ParsePassiveFrame(data, length, c.name, &host) == 0) {
          // As seen from the announcing device: its own port, then us.
          host.neighbour_texts[0] = host.neighbour_texts[2];
          host.neighbour_texts[1] = probeName_;
          host.neighbour_texts[2] = c.name;
          out->push_back(std::move(host));
        }
        if (MonotonicMs() - start >= span) break;
      }
      if (MonotonicMs() - start >= span) break;
    }
  }
  for (OpenCapture& c : captures) c.capture->Close();
  return static_cast<int>(out->size());
}
