// The loopback DNS responder and the look-up that asks it.
#include "tests/service/net/dns_fixture.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <poll.h>
#include <resolv.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

std::atomic<int> g_port{0};

// The dotted name of a query's question; empty when malformed.
std::string QuestionName(const std::vector<unsigned char>& q, size_t* end) {
  std::string name;
  size_t i = 12;
  while (i < q.size() && q[i] != 0) {
    const size_t len = q[i];
    if (len > 63 || i + 1 + len > q.size()) return std::string();
    if (!name.empty()) name += '.';
    name.append(reinterpret_cast<const char*>(&q[i + 1]), len);
    i += 1 + len;
  }
  if (i + 5 > q.size()) return std::string();
  *end = i + 5;  // zero label, type and class
  return name;
}

}  // namespace

CDnsFixture::CDnsFixture() {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
  thread_ = std::thread([this] { Serve(); });
}

CDnsFixture::~CDnsFixture() {
  Release();
  if (write(wake_[1], "x", 1) != 1) {
  }
  thread_.join();
  close(fd_);
  close(wake_[0]);
  close(wake_[1]);
}

void CDnsFixture::SetAnswer(const std::string& name, const std::string& ipv4) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_[name] = ipv4;
}

void CDnsFixture::Hold() {
  std::lock_guard<std::mutex> lock(mutex_);
  held_ = true;
}

void CDnsFixture::Release() {
  std::vector<Pending> queued;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    queued.swap(pending_);
  }
  for (const Pending& p : queued) Answer(p.query, p.peer.data(), static_cast<unsigned>(p.peer.size()));
}

int CDnsFixture::Queries(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_[name];
}

void CDnsFixture::WaitForQueries(const std::string& name, int n) {
  std::unique_lock<std::mutex> lock(mutex_);
  arrived_.wait(lock, [&] { return counts_[name] >= n; });
}

void CDnsFixture::Serve() {
  for (;;) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) continue;
    if (p[1].revents) return;
    std::vector<unsigned char> q(512);
    sockaddr_in peer{};
    socklen_t peerLen = sizeof peer;
    ssize_t n = recvfrom(fd_, q.data(), q.size(), 0, reinterpret_cast<sockaddr*>(&peer), &peerLen);
    if (n < 12) continue;
    q.resize(static_cast<size_t>(n));
    size_t end = 0;
    const std::string name = QuestionName(q, &end);
    bool hold;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++counts_[name];
      hold = held_;
      if (hold) {
        const auto* pb = reinterpret_cast<const unsigned char*>(&peer);
        pending_.push_back({q, std::vector<unsigned char>(pb, pb + peerLen)});
      }
    }
    arrived_.notify_all();
    if (!hold) Answer(q, &peer, peerLen);
  }
}

void CDnsFixture::Answer(const std::vector<unsigned char>& q, const void* peer, unsigned peerLen) {
  size_t end = 0;
  const std::string name = QuestionName(q, &end);
  if (name.empty()) return;
  std::string address;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = answers_.find(name);
    if (it != answers_.end()) address = it->second;
  }
  const uint16_t qtype = static_cast<uint16_t>(q[end - 4] << 8 | q[end - 3]);
  std::vector<unsigned char> r(q.begin(), q.begin() + static_cast<long>(end));
  r[2] = 0x81;  // response, recursion desired
  r[3] = 0x80;  // recursion available
  r[6] = r[7] = r[8] = r[9] = r[10] = r[11] = 0;
  in_addr a{};
  if (address.empty() || inet_pton(AF_INET, address.c_str(), &a) != 1) {
    r[3] |= 3;  // NXDOMAIN
  } else if (qtype == ns_t_a) {
    r[7] = 1;
    const unsigned char rr[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4};
    r.insert(r.end(), rr, rr + sizeof rr);
    const auto* ab = reinterpret_cast<const unsigned char*>(&a);
    r.insert(r.end(), ab, ab + 4);
  }
  sendto(fd_, r.data(), r.size(), 0, static_cast<const sockaddr*>(peer), peerLen);
}

void SetFixtureLookupPort(int port) { g_port = port; }

bool FixtureLookup(const std::string& host, int family, std::string* address) {
  struct __res_state st;
  memset(&st, 0, sizeof st);
  if (res_ninit(&st) != 0) return false;
  st.nscount = 1;
  st.nsaddr_list[0].sin_family = AF_INET;
  st.nsaddr_list[0].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  st.nsaddr_list[0].sin_port = htons(static_cast<uint16_t>(g_port.load()));
  st.retrans = 600;  // a held answer is waited for, not asked again
  st.retry = 1;
  unsigned char answer[512];
  int n = res_nquery(&st, host.c_str(), ns_c_in, ns_t_a, answer, sizeof answer);
  res_nclose(&st);
  if (n < 0) return false;
  ns_msg msg;
  if (ns_initparse(answer, n, &msg) != 0) return false;
  for (int i = 0; i < ns_msg_count(msg, ns_s_an); ++i) {
    ns_rr rr;
    if (ns_parserr(&msg, ns_s_an, i, &rr) != 0 || ns_rr_type(rr) != ns_t_a || ns_rr_rdlen(rr) != 4) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, ns_rr_rdata(rr), text, sizeof text);
    *address = text;
    return true;
  }
  return false;
}
