// The passive method: a fixed-length capture of LLDP and CDP announcements
// on one interface, each announcement one neighbour record.
#include <chrono>

#include "discovery/methods/agent_methods.h"
#include "discovery/methods/passive_frames.h"
#include "platform/host/monotonic_clock.h"
#include "platform/net/packet_capture.h"

namespace {

constexpr char kAnnouncementFilter[] = "ether proto 0x88cc or ether dst 01:00:0c:cc:cc:cc";

}  // namespace

int CPcapPassiveMethod::Discover(const std::vector<std::string>&, std::vector<disc_host_t>* out) {
  if (!out) return 1;
  if (interface_.empty() || !PcapLoad()) return 0;
  CPacketCapture capture;
  if (!capture.Open(interface_, 65535, true, 100)) return 0;
  capture.SetFilter(kAnnouncementFilter);  // unfiltered when it does not compile: the parser rejects the rest
  const uint64_t start = MonotonicMs();
  const uint64_t span = timeoutMs_ > 0 ? static_cast<uint64_t>(timeoutMs_) : 0;
  while (MonotonicMs() - start < span) {
    const uint8_t* data = nullptr;
    size_t length = 0;
    while (capture.Next(&data, &length) == 1) {
      disc_host_t host;
      if (ParsePassiveFrame(data, length, interface_, &host) == 0) {
        // As seen from the announcing device: its own port, then us.
        host.neighbour_texts[0] = host.neighbour_texts[2];
        host.neighbour_texts[1] = probeName_;
        host.neighbour_texts[2] = interface_;
        out->push_back(std::move(host));
      }
      if (MonotonicMs() - start >= span) break;
    }
  }
  capture.Close();
  return static_cast<int>(out->size());
}
