// "sip" against kamailio on UDP and TCP, and scripted UDP and TCP peers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <time.h>

#include <fstream>
#include <thread>

#include "collect/collect_context.h"
#include "collect/run_collector_in_budget.h"
#include "collectors/net/net_collectors.h"
#include "tests/collectors/net/collector_job.h"
#include "tests/collectors/net/peer_fixtures.h"

namespace {

std::string Header(const std::string& request, const std::string& name) {
  const size_t at = request.find("\r\n" + name + ": ");
  if (at == std::string::npos) return std::string();
  const size_t b = at + 4 + name.size();
  return request.substr(b, request.find("\r\n", b) - b);
}

// A response to the request with this status, echoing Via and Call-ID.
std::vector<uint8_t> Response(const std::vector<uint8_t>& req, int status, bool echo = true) {
  const std::string r(req.begin(), req.end());
  std::string s = "SIP/2.0 " + std::to_string(status) + " X\r\n";
  if (echo) s += "Via: " + Header(r, "Via") + "\r\nCall-ID: " + Header(r, "Call-ID") + "\r\n";
  s += "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
  return std::vector<uint8_t>(s.begin(), s.end());
}

int Sip(int port, const std::string& cfg, double* v, std::string address = "127.0.0.1") {
  int t = 500;
  return RunNet(CollectSip, &t, NetJob("sip", address, cfg + ";port=" + std::to_string(port)), v);
}

}  // namespace

TEST(SipCollector, ScriptedUdpPeers) {
  using Script = CUdpResponder::Script;
  std::string seen;
  struct {
    Script script;
    std::string expect;
    int rc;
  } cases[] = {
      {[](const std::vector<uint8_t>& q) { return std::vector<std::vector<uint8_t>>{Response(q, 200)}; }, "2xx", 0},
      {[](const std::vector<uint8_t>& q) { return std::vector<std::vector<uint8_t>>{Response(q, 404)}; }, "2xx", -1},
      {[](const std::vector<uint8_t>& q) { return std::vector<std::vector<uint8_t>>{Response(q, 404)}; }, "any", 0},
      // A provisional response ends the wait.
      {[](const std::vector<uint8_t>& q) { return std::vector<std::vector<uint8_t>>{Response(q, 100), Response(q, 200)}; },
       "2xx", -1},
      {[](const std::vector<uint8_t>& q) { return std::vector<std::vector<uint8_t>>{Response(q, 100), Response(q, 200)}; },
       "any", 0},
      // A request sent back, and a response to another request, are skipped.
      {[](const std::vector<uint8_t>& q) {
         const std::string req = "OPTIONS sip:probe SIP/2.0\r\nCall-ID: x\r\n\r\n";
         return std::vector<std::vector<uint8_t>>{std::vector<uint8_t>(req.begin(), req.end()), Response(q, 200, false),
                                                  Response(q, 200)};
       },
       "2xx", 0},
      {[](const std::vector<uint8_t>& q) { return std::vector<std::vector<uint8_t>>{Response(q, 200, false)}; }, "any",
       -1},
      {[](const std::vector<uint8_t>& q) { return std::vector<std::vector<uint8_t>>{Response(q, 700)}; }, "any", -1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    CUdpResponder peer(cases[i].script);
    double v = -1;
    EXPECT_EQ(Sip(peer.Port(), "expect=" + cases[i].expect, &v), cases[i].rc) << "case " << i;
    if (cases[i].rc == 0) {
      EXPECT_GE(v, 0.0);
    }
  }
}

TEST(SipCollector, RequestNamesTransportAndUri) {
  std::string request;
  std::mutex lock;
  CUdpResponder peer([&](const std::vector<uint8_t>& q) {
    std::lock_guard<std::mutex> g(lock);
    request.assign(q.begin(), q.end());
    return std::vector<std::vector<uint8_t>>{Response(q, 200)};
  });
  double v = 0;
  ASSERT_EQ(Sip(peer.Port(), "", &v, "localhost"), 0);
  std::lock_guard<std::mutex> g(lock);
  EXPECT_EQ(request.compare(0, 35, "OPTIONS sip:localhost SIP/2.0\r\nVia:"), 0) << request;
  EXPECT_NE(request.find("Via: SIP/2.0/UDP 0.0.0.0:" + std::to_string(peer.Port()) + ";branch=z9hG4bK"),
            std::string::npos);
  EXPECT_NE(request.find("To: <sip:localhost>\r\n"), std::string::npos);
}

TEST(SipCollector, TcpStatusLineSplitAcrossSegmentsIsRead) {
  const int lfd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  bind(lfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  getsockname(lfd, reinterpret_cast<sockaddr*>(&sa), &len);
  listen(lfd, 1);
  std::string request;
  std::thread server([&] {
    pollfd p{lfd, POLLIN, 0};
    if (poll(&p, 1, 3000) != 1) return;
    const int c = accept(lfd, nullptr, nullptr);
    char buf[2048];
    pollfd q{c, POLLIN, 0};
    if (poll(&q, 1, 2000) == 1) {
      const ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n > 0) request.assign(buf, static_cast<size_t>(n));
    }
    const std::vector<uint8_t> r = Response(std::vector<uint8_t>(request.begin(), request.end()), 200);
    send(c, r.data(), 5, MSG_NOSIGNAL);
    usleep(100000);
    send(c, r.data() + 5, r.size() - 5, MSG_NOSIGNAL);
    usleep(100000);
    close(c);
  });
  double v = -1;
  const int rc = Sip(ntohs(sa.sin_port), "transport=tcp", &v);
  server.join();
  close(lfd);
  EXPECT_EQ(rc, 0);
  EXPECT_NE(request.find("Via: SIP/2.0/TCP "), std::string::npos);
}

TEST(SipCollector, KamailioAnswersOptionsOnUdpAndTcp) {
  NV_NEED_PROGRAM(kamailio, "kamailio");
  CScratchDir dir;
  const int port = FreeLoopbackPort();
  const std::string conf = dir.Path() + "/kamailio.cfg";
  std::string mpath = "/usr/lib/x86_64-linux-gnu/kamailio/modules/";
  std::ofstream(conf) << "#!KAMAILIO\ndebug=0\nlog_stderror=yes\nchildren=1\ntcp_children=1\nauto_aliases=no\n"
                      << "mpath=\"" << mpath << "\"\nlisten=udp:127.0.0.1:" << port << "\nlisten=tcp:127.0.0.1:" << port
                      << "\nloadmodule \"sl.so\"\nrequest_route {\n"
                      << "  if (method==\"OPTIONS\") { sl_send_reply(\"200\", \"OK\"); exit; }\n"
                      << "  sl_send_reply(\"404\", \"Not Found\");\n}\n";
  CPeerProcess peer;
  ASSERT_TRUE(peer.Start({kamailio, "-DD", "-E", "-f", conf, "-Y", dir.Path(), "-P", dir.Path() + "/pid", "-w",
                          dir.Path()},
                         dir.Path() + "/kamailio.log"));
  double v = -1;
  ASSERT_TRUE(WaitUntil([&] { return Sip(port, "", &v) == 0; }, 8000)) << peer.Log();
  EXPECT_GE(v, 0.0);
  EXPECT_EQ(Sip(port, "transport=tcp", &v), 0) << peer.Log();
  EXPECT_EQ(Sip(port, "transport=tcp;expect=any;ruri=sip:nobody@127.0.0.1", &v), 0);
}

namespace {

int64_t ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

// A peer that takes the datagram and never answers: the wait ends at the
// collection's budget and sleeps, not spins, until then.
TEST(SipCollector, AnUnansweredSensorWaitsWithoutSpinning) {
  const int peer = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(0, bind(peer, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(0, getsockname(peer, reinterpret_cast<sockaddr*>(&a), &len));
  int timeout = 5000;
  const CollectJob job = NetJob("sip", "127.0.0.1", "port=" + std::to_string(ntohs(a.sin_port)));
  std::vector<nv_reading_t> out;
  // A collection with 1.5 s left: its waits end 500 ms before that.
  BeginCollectContext(nullptr, CollectNowMs() + 1500, 1500);
  const int64_t cpu0 = ThreadCpuMs();
  const int rc = RunCollectorInBudget(CollectSip, &timeout, job, &out);
  const int64_t cpu = ThreadCpuMs() - cpu0;
  EndCollectContext();
  close(peer);
  EXPECT_LT(rc, 0);
  EXPECT_LT(cpu, 50) << "ms of CPU for one unanswered exchange";
}
