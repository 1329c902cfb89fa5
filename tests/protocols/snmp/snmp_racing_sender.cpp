// The racing sender: a raw UDP socket that reads loopback's datagrams, and
// a raw IP one that sends with IP and UDP headers of its own.
#include "tests/protocols/snmp/snmp_racing_sender.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "protocols/snmp/snmp_flight.h"
#include "protocols/snmp/snmp_v3.h"
#include "protocols/snmp/v3/usm_auth.h"

namespace snmptest {

CSnmpRacingSender::CSnmpRacingSender(int agentPort, Kind kind, std::string mark)
    : agentPort_(agentPort), kind_(kind), mark_(std::move(mark)) {
  fd_ = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_UDP);
  send_ = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
  if (fd_ < 0 || send_ < 0) {
    why = std::string("no raw socket: ") + strerror(errno);
    return;
  }
  ok = true;
  thread_ = std::thread([this] { Run(); });
}

CSnmpRacingSender::~CSnmpRacingSender() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
  if (send_ >= 0) close(send_);
}

void CSnmpRacingSender::Run() {
  std::vector<uint8_t> packet(65536);
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = recv(fd_, packet.data(), packet.size(), MSG_DONTWAIT);
    if (n < static_cast<ssize_t>(sizeof(iphdr))) continue;
    const auto* ip = reinterpret_cast<const iphdr*>(packet.data());
    const size_t ipLength = static_cast<size_t>(ip->ihl) * 4;
    if (ip->protocol != IPPROTO_UDP || static_cast<size_t>(n) < ipLength + sizeof(udphdr)) continue;
    udphdr udp;
    std::memcpy(&udp, packet.data() + ipLength, sizeof udp);
    if (ntohs(udp.dest) != agentPort_) continue;  // only requests to the agent
    const uint8_t* request = packet.data() + ipLength + sizeof udp;
    const int32_t length = static_cast<int32_t>(static_cast<size_t>(n) - ipLength - sizeof udp);
    std::vector<uint8_t> answer;
    bool v3 = false;
    int32_t id = 0;
    const bool readable = SnmpAnswerId(request, length, &v3, &id);
    if (kind_ == kJunk) {
      const char junk[] = "not an SNMP answer";
      answer.assign(junk, junk + sizeof junk - 1);
    } else if (kind_ == kCutAnswer) {
      if (!readable || v3) continue;
      answer.assign(request, request + length);
      // The PDU follows the version and the community: its tag is the
      // first byte after them.
      ber_reader_t r = BerReader(answer.data(), static_cast<int32_t>(answer.size()));
      uint8_t tag = 0;
      const uint8_t* c = nullptr;
      int32_t cn = 0;
      if (!BerReadTlv(r, &tag, &c, &cn)) continue;
      ber_reader_t m = BerReader(c, cn);
      const uint8_t* v = nullptr;
      int32_t vn = 0;
      if (!BerReadTlv(m, &tag, &v, &vn) || !BerReadTlv(m, &tag, &v, &vn)) continue;
      const size_t pdu = static_cast<size_t>(v + vn - answer.data());
      if (pdu >= answer.size()) continue;
      answer[pdu] = 0xA2;
      answer.resize(answer.size() - 4);
    } else {
      snmp_v3_ctx_t ctx;
      if (!readable || !v3 || SnmpV3ParseMessage(request, length, &ctx) != 0 || !ctx.authFlag) continue;
      answer.assign(request, request + length);
      int32_t off = 0, len = 0;
      if (!SnmpV3FindAuthParams(answer.data(), static_cast<int32_t>(answer.size()), &off, &len) || len < 1) continue;
      answer[static_cast<size_t>(off)] ^= 0x5a;
    }
    // From the address and port the request went to, back to the
    // requester's; the UDP checksum 0 (none, IPv4), the IP one the kernel's.
    std::vector<uint8_t> datagram(sizeof(iphdr) + sizeof(udphdr) + answer.size());
    iphdr head{};
    head.version = 4;
    head.ihl = 5;
    head.ttl = 64;
    head.protocol = IPPROTO_UDP;
    head.tot_len = htons(static_cast<uint16_t>(datagram.size()));
    head.saddr = ip->daddr;
    head.daddr = ip->saddr;
    udphdr out{};
    out.source = htons(static_cast<uint16_t>(agentPort_));
    out.dest = udp.source;
    out.len = htons(static_cast<uint16_t>(datagram.size() - sizeof head));
    std::memcpy(datagram.data(), &head, sizeof head);
    std::memcpy(datagram.data() + sizeof head, &out, sizeof out);
    std::memcpy(datagram.data() + sizeof head + sizeof out, answer.data(), answer.size());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = ip->saddr;
    if (sendto(send_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
        static_cast<ssize_t>(datagram.size())) {
      ++sent_;
      const int marked = open(mark_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (marked >= 0) close(marked);
    }
  }
}

}  // namespace snmptest
