// Feeds arbitrary bytes to the other reply decoders of the network
// collectors and the reflector: SNTP replies, SIP responses, QoS packets.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "collectors/net/ntp_packet.h"
#include "collectors/net/qos_packet.h"
#include "collectors/net/sip_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  const int length = static_cast<int>(bytes.size());
  const uint8_t* p = bytes.empty() ? nullptr : bytes.data();
  uint8_t request[kNtpPacketBytes];
  NtpBuildRequest(3913056000.25, request);
  ntp_reply_t reply;
  if (NtpParseReply(p, length, request, &reply)) NtpMetricValue("offset", reply, 3913056000.25, 3913056000.5);
  uint16_t seq = 0;
  uint64_t sent = 0;
  ParseQosPacket(p, length, &seq, &sent);
  const std::string text(bytes.begin(), bytes.end());
  SipStatusCode(text);
  SipResponseBelongs(text, "nvc-1", "z9hG4bK1");
  SipHeadersComplete(text);
  return 0;
}
