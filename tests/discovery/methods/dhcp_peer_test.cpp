// The DHCP method against Kea in a peer namespace: a lease taken by
// dhclient from the test's own namespace and more added through the
// control agent, read back page after page; an unset server asks nothing,
// a silent one does not hold the method, and endless pages end at the
// sweep's time or its stop; an agent that refuses, breaks a page off or
// answers with something else ends the run incomplete with a line that
// says why.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <utility>
#include <thread>

#include "discovery/methods/agent_methods.h"
#include "protocols/http/http_exchange.h"
#include "tests/discovery/methods/infra_peer.h"
#include "tests/protocols/http/test_peers.h"
#include "tests/service/netns_fixture.h"
#include "tests/service/test_dirs.h"

namespace {

bool AgentCommand(const std::string& body, std::string* response) {
  const std::string request = "POST / HTTP/1.1\r\nHost: 10.81.0.9:8000\r\nContent-Type: application/json\r\n"
                              "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  return HttpExchange("10.81.0.9", 8000, false, "", request, 5000, 1 << 20, response) == 200;
}

}  // namespace

TEST(DhcpMethodPeer, LeasesAcrossPagesWithMacAndClientName) {
  const std::filesystem::path dir = nvtest::TempDir("dhcp-peer");
  const std::string d = dir.string();
  std::ofstream(dir / "kea4.json")
      << R"({"Dhcp4": {"interfaces-config": {"interfaces": ["nvk1"], "service-sockets-max-retries": 100,
   "service-sockets-retry-wait-time": 200},
 "control-socket": {"socket-type": "unix", "socket-name": ")" << d << R"(/kea4.sock"},
 "lease-database": {"type": "memfile", "persist": true, "name": ")" << d << R"(/leases4.csv", "lfc-interval": 0},
 "hooks-libraries": [{"library": "/usr/lib/x86_64-linux-gnu/kea/hooks/libdhcp_lease_cmds.so"}],
 "valid-lifetime": 3600,
 "subnet4": [{"id": 1, "subnet": "10.81.0.0/24", "pools": [{"pool": "10.81.0.100 - 10.81.0.120"}]}],
 "loggers": [{"name": "kea-dhcp4", "output_options": [{"output": ")" << d << R"(/kea4.log"}], "severity": "INFO"}]}})";
  std::ofstream(dir / "agent.json")
      << R"({"Control-agent": {"http-host": "10.81.0.9", "http-port": 8000,
 "control-sockets": {"dhcp4": {"socket-type": "unix", "socket-name": ")" << d << R"(/kea4.sock"}},
 "loggers": [{"name": "kea-ctrl-agent", "output_options": [{"output": ")" << d << R"(/agent.log"}],
   "severity": "INFO"}]}})";
  std::ofstream(dir / "dhclient.conf") << "send host-name \"probe-client\";\n";
  std::string why;
  const bool ran = RunInPrivateNetns("", [&] {
    CInfraPeer link("nvk0", "nvk1", "10.81.0");
    ASSERT_TRUE(link.Up(&why)) << why;
    const std::string env = "KEA_PIDFILE_DIR=" + d + " KEA_LOCKFILE_DIR=" + d + " ";
    ASSERT_TRUE(link.StartThere(env + "kea-dhcp4 -c " + d + "/kea4.json", d + "/kea4.out"));
    ASSERT_TRUE(CPeerNetns::WaitFor(link.Peer().Wrap("test -S " + d + "/kea4.sock")));
    ASSERT_TRUE(link.StartThere(env + "kea-ctrl-agent -c " + d + "/agent.json", d + "/agent.out"));
    ASSERT_TRUE(CPeerNetns::WaitFor("bash -c '(exec 3<>/dev/tcp/10.81.0.9/8000)' 2>/dev/null"));
    // dhclient's script would rewrite resolv.conf: /bin/true instead.
    ASSERT_TRUE(link.StartHere("dhclient -d -1 -sf /bin/true -cf " + d + "/dhclient.conf -lf " + d +
                                   "/dhclient.leases -pf " + d + "/dhclient.pid nvk0",
                               d + "/dhclient.log"));
    ASSERT_TRUE(CPeerNetns::WaitFor("grep -q fixed-address " + d + "/dhclient.leases 2>/dev/null"))
        << nvtest::Slurp(dir / "dhclient.log") << nvtest::Slurp(dir / "kea4.log");
    const std::string ourMac = CPeerNetns::FirstLine("ip -br link show nvk0 | awk '{print $3}'");
    for (int i = 2; i <= 24; ++i) {
      char body[256];
      snprintf(body, sizeof body,
               R"({"command":"lease4-add","service":["dhcp4"],"arguments":{"ip-address":"10.81.0.%d",)"
               R"("hw-address":"02:00:00:00:00:%02x","hostname":"host-%d"}})",
               i, i, i);
      std::string response;
      ASSERT_TRUE(AgentCommand(body, &response)) << response;
      ASSERT_NE(response.find("\"result\": 0"), std::string::npos) << response;
    }

    CDhcpLeaseMethod dhcp("10.81.0.9", 7);  // 24 leases: four pages
    std::vector<disc_host_t> out;
    ASSERT_EQ(dhcp.Discover({}, &out), 24);
    std::map<std::string, disc_host_t> byAddress;
    for (const disc_host_t& h : out) byAddress[h.address] = h;
    EXPECT_EQ(byAddress.size(), 24u) << "no lease twice across the pages";
    EXPECT_EQ(byAddress["10.81.0.17"].mac, "02:00:00:00:00:11");
    EXPECT_EQ(byAddress["10.81.0.17"].sys_name, "host-17");
    EXPECT_EQ(byAddress["10.81.0.17"].method, "dhcp");
    bool dhclientLease = false;
    for (const disc_host_t& h : out) {
      if (h.mac != ourMac) continue;
      dhclientLease = true;
      EXPECT_EQ(h.sys_name, "probe-client");
      EXPECT_EQ(h.address.rfind("10.81.0.1", 0), 0u) << h.address;  // from the pool .100 - .120
    }
    EXPECT_TRUE(dhclientLease);

    CDhcpLeaseMethod onePage("10.81.0.9:8000");
    out.clear();
    EXPECT_EQ(onePage.Discover({}, &out), 24);
    CDhcpLeaseMethod wrongPort("10.81.0.9:8001");
    out.clear();
    EXPECT_EQ(wrongPort.Discover({}, &out), 0);
    EXPECT_EQ(1, wrongPort.Incomplete()) << "no leases asked is not an answer of none";
  }, &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
  std::filesystem::remove_all(dir);
}

TEST(DhcpMethod, AnUnsetServerAsksNothingAndASilentOneDoesNotHoldTheMethod) {
  std::string why;
  const bool ran = RunInPrivateNetns("", [&] {
    // Something listens on the agent's default port here: it must not be asked.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(8000);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    CDhcpLeaseMethod unset("");
    std::vector<disc_host_t> out;
    EXPECT_EQ(unset.Discover({}, &out), 0);
    EXPECT_EQ(unset.Discover({}, &out), 0);
    pollfd p{listener, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 200), 0) << "a connection came in";
    // The listener never answers: the request gives up on its own.
    CDhcpLeaseMethod silent("127.0.0.1");
    testing::internal::CaptureStdout();
    EXPECT_EQ(silent.Discover({}, &out), 0);
    EXPECT_EQ("[probe] dhcp: no leases read from 127.0.0.1: No HTTP answer: the control agent at 127.0.0.1 (TCP port "
              "8000) sent no status line within the time-out of 5000 ms\n",
              testing::internal::GetCapturedStdout());
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(1, silent.Incomplete());
    close(listener);
  }, &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

namespace {

// A control agent on loopback whose lease pages never end: every page is
// full and starts after the last, so only the method's own bound ends the
// run. It counts the pages it served.
class EndlessAgent {
 public:
  EndlessAgent() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(8000);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener_, 16) == 0;
    thread_ = std::thread([this] { Serve(); });
  }
  ~EndlessAgent() {
    done_.store(true);
    thread_.join();
    close(listener_);
  }
  bool Ok() const { return ok_; }
  int Pages() const { return pages_.load(); }

 private:
  void Serve() {
    uint32_t next = 1;
    while (!done_.load()) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      std::string request;
      char buf[4096];
      while (request.find("}}") == std::string::npos) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      std::string leases;
      for (int i = 0; i < 2; ++i, ++next) {
        if (!leases.empty()) leases += ",";
        leases += "{\"ip-address\":\"10." + std::to_string((next >> 16) & 255) + "." +
                  std::to_string((next >> 8) & 255) + "." + std::to_string(next & 255) + "\"}";
      }
      const std::string body = "[{\"result\":0,\"arguments\":{\"leases\":[" + leases + "]}}]";
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      close(fd);
      pages_.fetch_add(1);
    }
  }

  int listener_ = -1;
  bool ok_ = false;
  std::atomic<bool> done_{false};
  std::atomic<int> pages_{0};
  std::thread thread_;
};

}  // namespace

// An agent whose pages never end cannot hold the sweep: the run ends at
// its time, and sooner when the sweep is stopped, with what it read and
// the run marked incomplete.
TEST(DhcpMethod, EndlessPagesEndAtTheSweepsTimeOrItsStop) {
  std::string why;
  const bool ran = RunInPrivateNetns("", [&] {
    EndlessAgent agent;
    ASSERT_TRUE(agent.Ok());
    std::vector<disc_host_t> out;
    CDhcpLeaseMethod timed("127.0.0.1", 2, 200);
    const int read = timed.Discover({}, &out);
    EXPECT_GT(read, 2);
    EXPECT_EQ(read, static_cast<int>(out.size()));
    EXPECT_EQ(1, timed.Incomplete());

    std::atomic<int32_t> stop{7};
    std::thread stopper([&] {
      const int start = agent.Pages();
      while (agent.Pages() < start + 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      stop.fetch_add(1);
    });
    CDhcpLeaseMethod stopped("127.0.0.1", 2, 600000, &stop, 7);
    out.clear();
    EXPECT_GE(stopped.Discover({}, &out), 6);
    EXPECT_EQ(1, stopped.Incomplete());
    stopper.join();

    CDhcpLeaseMethod unset("");
    EXPECT_EQ(0, unset.Incomplete());
  }, &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

namespace {

std::string LeasePage(const std::string& result) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(result.size()) +
         "\r\n\r\n" + result;
}

}  // namespace

// Scripted agents on 127.0.0.1: a page that did not come whole or came as
// something else ends the run incomplete, and the log line says why --
// with what was read before it kept.
TEST(DhcpMethod, AnAgentThatBreaksAPageOffEndsTheRunIncompleteAndSaysWhy) {
  const std::string full = LeasePage(
      R"([{"result":0,"arguments":{"leases":[{"ip-address":"10.1.0.1"},{"ip-address":"10.1.0.2"}]}}])");
  const std::string head = "HTTP/1.1 200 OK\r\nServer: k\r\n";
  const struct {
    const char* what;
    std::vector<std::string> first, later;  // the answers to the first page and to the pages after it
    CScriptedServer::Ending ending;
    int read;
    std::string line;  // {server} and {where} filled in; empty: none
  } cases[] = {
      {"nothing listens", {}, {}, CScriptedServer::kHold, 0,
       "[probe] dhcp: no leases read from {server}: Refused: {where} refused the connection; nothing listens on that "
       "port"},
      {"a reset inside the headers", {head}, {head}, CScriptedServer::kReset, 0,
       "[probe] dhcp: no leases read from {server}: Reset: the connection to {where} was reset after 28 bytes of the "
       "answer, inside its headers"},
      {"a reset inside the second page", {full}, {head + "Content-Length: 60\r\n\r\n", "[{\"result\":0"},
       CScriptedServer::kReset, 2,
       "[probe] dhcp: leases of {server} read in part (2): Reset: the connection to {where} was reset after 62 "
       "bytes of the answer, before the end of its body (12 of the 60 bytes its Content-Length announced)"},
      {"a status that is not 200", {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"}, {},
       CScriptedServer::kClose, 0,
       "[probe] dhcp: no leases read from {server}: {where} answered the lease request with status 500"},
      {"a refusal of the command",
       {LeasePage(R"([{"result":2,"text":"'lease4-get-page' command not supported."}])")}, {},
       CScriptedServer::kClose, 0,
       "[probe] dhcp: no leases read from {server}: {where} refused the lease request (result 2: 'lease4-get-page' "
       "command not supported.)"},
      {"an answer that is no lease page", {LeasePage("{}")}, {}, CScriptedServer::kClose, 0,
       "[probe] dhcp: no leases read from {server}: {where} answered the lease request with something that is not a "
       "lease page"},
      {"the last page", {LeasePage(R"([{"result":0,"arguments":{"leases":[{"ip-address":"10.1.0.7"}]}}])")}, {},
       CScriptedServer::kClose, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto first = c.first, later = c.later;
    std::unique_ptr<CScriptedServer> agent;
    if (!first.empty())
      agent = std::make_unique<CScriptedServer>(
          [first, later](const std::string& request) {
            return request.find("\"from\":\"start\"") != std::string::npos ? first : later;
          },
          0, c.ending);
    const int port = agent ? agent->port : FreeLocalPort();
    const std::string server = "127.0.0.1:" + std::to_string(port);
    std::string line = c.line;
    for (const auto& [key, value] :
         {std::pair<std::string, std::string>{"{server}", server},
          {"{where}", "the control agent at 127.0.0.1 (TCP port " + std::to_string(port) + ")"}}) {
      const size_t at = line.find(key);
      if (at != std::string::npos) line.replace(at, key.size(), value);
    }
    CDhcpLeaseMethod dhcp(server, 2);
    std::vector<disc_host_t> out;
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.read, dhcp.Discover({}, &out));
    EXPECT_EQ(line.empty() ? "" : line + "\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(line.empty() ? 0 : 1, dhcp.Incomplete());
    EXPECT_EQ(static_cast<size_t>(c.read), out.size());
  }
}
