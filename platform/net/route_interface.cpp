// RouteInterfaceFor over a netlink RTM_GETROUTE question.
#include "platform/net/route_interface.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/files/owned_fd.h"

namespace {

struct RouteQuestion {
  nlmsghdr header;
  rtmsg route;
  char attributes[64];
};

bool Fail(std::string* reason, const std::string& text) {
  if (reason) *reason = text;
  return false;
}

// The output interface index of the kernel's answer, 0 when it has none.
int AnswerInterface(const char* data, ssize_t length, uint32_t sequence, std::string* error) {
  for (const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(data); NLMSG_OK(h, length); h = NLMSG_NEXT(h, length)) {
    if (h->nlmsg_seq != sequence) continue;
    if (h->nlmsg_type == NLMSG_ERROR) {
      const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
      *error = e->error != 0 ? strerror(-e->error) : "no answer";
      return 0;
    }
    if (h->nlmsg_type != RTM_NEWROUTE) continue;
    const auto* r = static_cast<const rtmsg*>(NLMSG_DATA(h));
    int attributesLength = static_cast<int>(RTM_PAYLOAD(h));
    for (const rtattr* a = RTM_RTA(r); RTA_OK(a, attributesLength); a = RTA_NEXT(a, attributesLength)) {
      if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) >= sizeof(int)) {
        int index = 0;
        memcpy(&index, RTA_DATA(a), sizeof index);
        return index;
      }
    }
    *error = "the route names no interface";
    return 0;
  }
  *error = "no route in the answer";
  return 0;
}

}  // namespace

bool RouteInterfaceFor(const std::string& address, nv_interface_t* out, std::string* reason) {
  unsigned char bytes[16];
  int family = AF_INET;
  size_t size = 4;
  if (inet_pton(AF_INET, address.c_str(), bytes) != 1) {
    if (inet_pton(AF_INET6, address.c_str(), bytes) != 1) return Fail(reason, address + " is not a numeric address");
    family = AF_INET6;
    size = 16;
  }
  COwnedFd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!fd.Valid()) return Fail(reason, std::string("no netlink socket: ") + strerror(errno));
  RouteQuestion q{};
  q.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  q.header.nlmsg_type = RTM_GETROUTE;
  q.header.nlmsg_flags = NLM_F_REQUEST;
  q.header.nlmsg_seq = 1;
  q.route.rtm_family = static_cast<unsigned char>(family);
  q.route.rtm_dst_len = static_cast<unsigned char>(size * 8);
  rtattr* dst = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&q) + NLMSG_ALIGN(q.header.nlmsg_len));
  dst->rta_type = RTA_DST;
  dst->rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
  memcpy(RTA_DATA(dst), bytes, size);
  q.header.nlmsg_len = NLMSG_ALIGN(q.header.nlmsg_len) + RTA_ALIGN(dst->rta_len);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd.Get(), &q, q.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return Fail(reason, std::string("netlink: ") + strerror(errno));
  pollfd p{fd.Get(), POLLIN, 0};
  if (poll(&p, 1, 2000) != 1) return Fail(reason, "netlink: no answer within 2 s");
  alignas(nlmsghdr) char answer[8192];
  const ssize_t n = recv(fd.Get(), answer, sizeof answer, 0);
  if (n <= 0) return Fail(reason, std::string("netlink: ") + strerror(errno));
  std::string error;
  const int index = AnswerInterface(answer, n, q.header.nlmsg_seq, &error);
  if (index <= 0) return Fail(reason, "no route to " + address + " (" + error + ")");
  std::vector<nv_interface_t> links;
  if (ListInterfaces(&links, reason) != 0) return false;
  for (const nv_interface_t& link : links) {
    if (link.index != index) continue;
    if (out) *out = link;
    return true;
  }
  return Fail(reason, "the route to " + address + " leaves from interface " + std::to_string(index) +
                          ", which the interface list lacks");
}
