// Feeds arbitrary bytes to the readers of name and service discovery
// answers: the DNS record reader and name reader, the SSDP header reader,
// the XML element reader with the XAddrs host, and an NTLM CHALLENGE read
// through the session framing from a socket pair. The first byte picks the
// reader; none may read outside the bytes given.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "discovery/methods/dns_wire.h"
#include "discovery/methods/service_answer_texts.h"
#include "discovery/methods/smb_wire.h"
#include "platform/host/monotonic_clock.h"

namespace {

void Dns(const uint8_t* p, size_t n) {
  for (const disc_dns_rr_t& rr : DnsAnswerRecords(p, n))
    if (rr.type == 1 && !rr.address.empty() && rr.address.size() > 15) __builtin_trap();
  std::string name;
  size_t used = 0;
  for (size_t at = 0; at < n && at < 64; ++at)
    if (DnsReadName(p, n, at, &name, &used) == 0 && used > n - at) __builtin_trap();
  DnsCutLocal(name);
}

void Ssdp(const uint8_t* p, size_t n) {
  const char* text = reinterpret_cast<const char*>(p);
  if (SsdpHeaderValue(text, n, "SERVER").size() > n || SsdpHeaderValue(text, n, "USN").size() > n) __builtin_trap();
}

void Xml(const uint8_t* p, size_t n) {
  for (const char* name : {"Address", "Types", "XAddrs"}) {
    std::string out;
    if (XmlTagText(p, n, name, &out) && out.size() > n) __builtin_trap();
    const std::string host = WsdHostFromXAddrs(out);
    WsdAnswerAddress(host, "192.0.2.1", {"192.0.2.2"});
  }
}

// The bytes as they would arrive on the connection: framing and all.
void Smb(const uint8_t* p, size_t n) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return;
  size_t sent = 0;
  while (sent < n) {
    const ssize_t w = send(pair[0], p + sent, n - sent, MSG_NOSIGNAL);
    if (w <= 0) break;
    sent += static_cast<size_t>(w);
  }
  shutdown(pair[0], SHUT_WR);
  std::vector<uint8_t> buf(kNbssMaxMessage);
  for (;;) {
    const int got = NbssRecv(pair[1], buf.data(), static_cast<int64_t>(MonotonicMs()) + 1000);
    if (got < 0) break;
    if (got > static_cast<int>(kNbssMaxMessage)) __builtin_trap();
    std::vector<uint8_t> message(buf.begin(), buf.begin() + got);  // exact size: overreads are caught
    const long at = NtlmFindSignature(message.data(), message.size());
    smb_ntlm_names_t names;
    if (at >= 0) NtlmReadTargetInfo(message.data() + at, message.size() - static_cast<size_t>(at), &names);
    NtlmReadTargetInfo(message.data(), message.size(), &names);
    Utf16LeToUtf8(message.data(), message.size());
  }
  close(pair[0]);
  close(pair[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // A copy of its own allocation so that any overread is caught.
  std::vector<uint8_t> bytes(data + 1, data + size);
  const uint8_t* p = bytes.empty() ? nullptr : bytes.data();
  switch (data[0] & 3) {
    case 0: Dns(p, bytes.size()); break;
    case 1: Ssdp(p, bytes.size()); break;
    case 2: Xml(p, bytes.size()); break;
    default: Smb(p, bytes.size()); break;
  }
  return 0;
}
