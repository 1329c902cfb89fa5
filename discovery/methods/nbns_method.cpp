// The NetBIOS node-status method and its answer reader.
#include "discovery/methods/nbns_method.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <unordered_set>

#include "discovery/methods/neighbour_methods.h"
#include "platform/files/owned_fd.h"

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Steps over a label sequence from pos to its zero byte (or the end); the
// position of the zero byte, or size.
size_t SkipLabels(const uint8_t* data, size_t size, size_t pos) {
  while (pos < size && data[pos] != 0) pos += static_cast<size_t>(data[pos]) + 1;
  return pos < size ? pos : size;
}

}  // namespace

void NbnsNodeStatusRequest(uint8_t out[kNbnsRequestBytes]) {
  std::memset(out, 0, kNbnsRequestBytes);
  out[0] = kNbnsTransactionId >> 8;
  out[1] = kNbnsTransactionId & 0xFF;
  out[5] = 1;  // one question
  out[12] = 0x20;
  // "*" and fifteen zero bytes, each byte as two letters.
  out[13] = 'C';
  out[14] = 'K';
  for (int i = 15; i < 45; ++i) out[i] = 'A';
  out[45] = 0;
  out[47] = 0x21;  // NBSTAT
  out[49] = 0x01;  // IN
}

bool NbnsAnswerRead(const uint8_t* data, size_t size, std::string* name, std::string* mac) {
  name->clear();
  mac->clear();
  if (!data || size < 12) return true;
  const unsigned questions = static_cast<unsigned>(data[4] << 8 | data[5]);
  const unsigned answers = static_cast<unsigned>(data[6] << 8 | data[7]);
  size_t pos = 12;
  for (unsigned q = 0; q < questions && pos < size; ++q) pos = SkipLabels(data, size, pos) + 5;
  if (answers == 0) return true;
  if (pos >= size) return true;
  const size_t p = SkipLabels(data, size, pos);
  if (p + 11 >= size) return true;
  const unsigned count = data[p + 11];
  if (count == 0) return false;
  size_t at = p + 12;
  bool haveName = false;
  for (unsigned n = 0; n < count && size - at >= 18; ++n, at += 18) {
    const uint8_t* entry = data + at;
    const bool group = (entry[16] & 0x80) != 0;
    if (haveName || group || entry[15] != 0x00) continue;
    size_t len = 0;
    while (len < 15 && entry[len] != 0) ++len;
    while (len > 0 && entry[len - 1] == ' ') --len;
    if (len == 0) continue;
    name->assign(reinterpret_cast<const char*>(entry), len);
    haveName = true;
  }
  if (at <= size && size - at >= 6) {
    const std::string text = MacText(std::vector<uint8_t>(data + at, data + at + 6));
    if (text != "00:00:00:00:00:00") *mac = text;
  }
  return true;
}

int CNbnsMethod::Discover(const std::vector<std::string>& targets, std::vector<disc_host_t>* out) {
  if (!out) return 1;
  if (targets.empty()) return 0;
  COwnedFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  if (!fd.Valid()) return 0;
  int bufferSize = 1 << 20;
  setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);
  uint8_t request[kNbnsRequestBytes];
  NbnsNodeStatusRequest(request);
  std::unordered_set<uint32_t> asked;
  for (const std::string& t : targets) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(137);
    if (inet_pton(AF_INET, t.c_str(), &to.sin_addr) != 1) continue;
    if (sendto(fd.Get(), request, sizeof request, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
        static_cast<ssize_t>(sizeof request))
      asked.insert(to.sin_addr.s_addr);
  }
  int added = 0;
  const int64_t end = NowMs() + (timeoutMs_ > 0 ? timeoutMs_ : 1000);
  uint8_t buf[1500];
  for (int64_t left = end - NowMs(); left > 0; left = end - NowMs()) {
    pollfd p{fd.Get(), POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left > 50 ? 50 : left));
    if (ready <= 0) continue;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(fd.Get(), buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) continue;
    // Only a target's answer from the name service port to this query.
    if (from.sin_family != AF_INET || ntohs(from.sin_port) != 137 || !asked.count(from.sin_addr.s_addr)) continue;
    if (n < 2 || (buf[0] << 8 | buf[1]) != kNbnsTransactionId) continue;
    std::string name, mac;
    if (!NbnsAnswerRead(buf, static_cast<size_t>(n), &name, &mac)) continue;
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    disc_host_t h;
    h.address = text;
    h.sys_name = name;
    h.mac = mac;
    h.method = "nbns";
    out->push_back(std::move(h));
    ++added;
  }
  return added;
}
