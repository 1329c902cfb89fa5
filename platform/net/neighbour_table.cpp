// The neighbour cache over an RTM_GETNEIGH dump.
#include "platform/net/neighbour_table.h"

#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files/owned_fd.h"

namespace {

constexpr size_t kAlign = 4;
size_t Aligned(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

}  // namespace

int NeighbourDumpRead(const uint8_t* data, size_t size, uint32_t sequence, std::vector<nv_neighbour_t>* out) {
  if (!data || !out) return -1;
  size_t pos = 0;
  while (size - pos >= sizeof(nlmsghdr)) {
    nlmsghdr h;
    std::memcpy(&h, data + pos, sizeof h);
    if (h.nlmsg_len < sizeof(nlmsghdr) || h.nlmsg_len > size - pos) return -1;
    const uint8_t* body = data + pos + sizeof(nlmsghdr);
    const size_t bodySize = h.nlmsg_len - sizeof(nlmsghdr);
    const size_t step = Aligned(h.nlmsg_len);
    pos = step > size - pos ? size : pos + step;
    if (h.nlmsg_seq != sequence) continue;
    if (h.nlmsg_type == NLMSG_DONE) return 1;
    if (h.nlmsg_type == NLMSG_ERROR) {
      int32_t error = 0;
      if (bodySize >= sizeof error) std::memcpy(&error, body, sizeof error);
      return error == 0 ? 1 : -1;
    }
    if (h.nlmsg_type != RTM_NEWNEIGH) continue;
    if (bodySize < sizeof(ndmsg)) return -1;
    ndmsg nd;
    std::memcpy(&nd, body, sizeof nd);
    nv_neighbour_t row;
    row.family = nd.ndm_family;
    row.state = nd.ndm_state;
    row.ifindex = nd.ndm_ifindex;
    bool haveAddress = false;
    size_t at = Aligned(sizeof(ndmsg));
    while (at < bodySize && bodySize - at >= sizeof(rtattr)) {
      rtattr a;
      std::memcpy(&a, body + at, sizeof a);
      if (a.rta_len < sizeof(rtattr) || a.rta_len > bodySize - at) break;
      const uint8_t* value = body + at + sizeof(rtattr);
      const size_t valueSize = a.rta_len - sizeof(rtattr);
      if (a.rta_type == NDA_DST) {
        char text[INET6_ADDRSTRLEN] = {0};
        if (nd.ndm_family == AF_INET && valueSize == 4 && inet_ntop(AF_INET, value, text, sizeof text)) {
          row.address = text;
          haveAddress = true;
        } else if (nd.ndm_family == AF_INET6 && valueSize == 16 && inet_ntop(AF_INET6, value, text, sizeof text)) {
          row.address = text;
          haveAddress = true;
        }
      } else if (a.rta_type == NDA_LLADDR) {
        row.lladdr.assign(value, value + valueSize);
      }
      at += Aligned(a.rta_len);
    }
    if (haveAddress) out->push_back(std::move(row));
  }
  return 0;
}

int ReadNeighbourTable(int family, std::vector<nv_neighbour_t>* out, std::string* reason) {
  if (!out) return -1;
  COwnedFd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!fd.Valid()) {
    if (reason) *reason = std::string("no netlink socket: ") + std::strerror(errno);
    return -1;
  }
  int bufferSize = 1 << 20;
  setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);
  struct {
    nlmsghdr h;
    ndmsg nd;
  } request{};
  const uint32_t sequence = static_cast<uint32_t>(getpid()) ^ 0x6e656967u;
  request.h.nlmsg_len = sizeof request;
  request.h.nlmsg_type = RTM_GETNEIGH;
  request.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.h.nlmsg_seq = sequence;
  request.nd.ndm_family = static_cast<uint8_t>(family);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd.Get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof request)) {
    if (reason) *reason = std::string("the neighbour dump was not accepted: ") + std::strerror(errno);
    return -1;
  }
  std::vector<uint8_t> buffer(1 << 16);
  std::vector<nv_neighbour_t> rows;
  for (;;) {
    pollfd p{fd.Get(), POLLIN, 0};
    const int ready = poll(&p, 1, 5000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      if (reason) *reason = "the neighbour dump did not end";
      return -1;
    }
    sockaddr_nl from{};
    socklen_t len = sizeof from;
    const ssize_t n =
        recvfrom(fd.Get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (reason) *reason = std::string("the neighbour dump could not be read: ") + std::strerror(errno);
      return -1;
    }
    if (from.nl_pid != 0) continue;  // only the kernel answers
    const int r = NeighbourDumpRead(buffer.data(), static_cast<size_t>(n), sequence, &rows);
    if (r < 0) {
      if (reason) *reason = "the kernel refused the neighbour dump";
      return -1;
    }
    if (r == 1) break;
  }
  out->insert(out->end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  return 0;
}
