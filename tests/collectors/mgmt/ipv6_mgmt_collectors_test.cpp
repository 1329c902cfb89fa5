// The PostgreSQL and SSH sessions of a device known by the IPv6 loopback or
// by a name with only an AAAA record: inside a network namespace of the
// test's own, [::1]:5432 relays to the shared PostgreSQL server, which
// answers the query; an SSH server's greeting on [::1]:22 is answered with
// the client's own. The name's look-up is the resolver's test seam.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "collectors/mgmt/sql/pg_client.h"
#include "collectors/mgmt/ssh/ssh_session.h"
#include "service/net/resolve_host.h"
#include "tests/collectors/mgmt/sql/pg_test_env.h"
#include "tests/norvand/namespace_relay.h"
#include "tests/service/netns_fixture.h"

namespace {

constexpr char kOnlyAaaa[] = "v6only.norvane.test";

bool OnlyAaaaLookup(const std::string& host, int family, std::string* address) {
  if (host != kOnlyAaaa || family == AF_INET) return false;
  *address = "::1";
  return true;
}

TEST(Ipv6MgmtCollectors, APostgresqlQueryRunsOverIpv6) {
  PgEnv env;
  NV_REQUIRE_PG(env);
  const int hostNamespace = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(hostNamespace, 0);
  std::string why;
  const bool ran = RunInPrivateNetns(
      "",
      [&] {
        CNamespaceRelay relay(hostNamespace, 5432, env.host, env.port, true);
        ASSERT_TRUE(relay.Ok());
        ResolveSetTestHooks(OnlyAaaaLookup, nullptr);
        for (const char* host : {"::1", kOnlyAaaa}) {
          double value = 0;
          int rows = 0;
          bool hasValue = false;
          std::string reason;
          EXPECT_EQ(0, PgConnectAndQuery(host, 5432, "nv_scram", env.password, env.db, "SELECT 7", 8000, &value,
                                         &rows, &hasValue, PgTls::kOff, &reason))
              << host << ": " << reason;
          EXPECT_EQ(7.0, value) << host;
        }
        ResolveSetTestHooks(nullptr, nullptr);
      },
      &why);
  ResolveSetTestHooks(nullptr, nullptr);
  close(hostNamespace);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

// A listener on [::1]:22 that greets as an SSH server and keeps the first
// bytes the client sends.
class CV6Greeter {
 public:
  CV6Greeter() {
    fd_ = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(22);
    a.sin6_addr = in6addr_loopback;
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 4) == 0;
    if (ok_) thread_ = std::thread([this] { Run(); });
  }
  ~CV6Greeter() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  bool Ok() const { return ok_; }
  std::string Heard() {
    std::lock_guard<std::mutex> hold(lock_);
    return heard_;
  }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      const char greeting[] = "SSH-2.0-OpenSSH_9.2p1\r\n";
      send(c, greeting, sizeof greeting - 1, MSG_NOSIGNAL);
      pollfd q{c, POLLIN, 0};
      char buf[256];
      if (poll(&q, 1, 5000) > 0) {
        const ssize_t n = recv(c, buf, sizeof buf, 0);
        std::lock_guard<std::mutex> hold(lock_);
        if (n > 0) heard_.assign(buf, static_cast<size_t>(n));
      }
      close(c);
    }
  }
  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::string heard_;
  std::thread thread_;
};

TEST(Ipv6MgmtCollectors, AnSshSessionIsOpenedOverIpv6) {
  std::string why;
  const bool ran = RunInPrivateNetns(
      "",
      [] {
        CV6Greeter server;
        ASSERT_TRUE(server.Ok());
        ResolveSetTestHooks(OnlyAaaaLookup, nullptr);
        for (const char* host : {"::1", kOnlyAaaa}) {
          ssh_command_request_t request;
          request.host = host;
          request.timeoutMs = 3000;
          request.user = "u";
          request.password = "p";
          request.command = "true";
          ssh_command_result_t result;
          std::string reason;
          EXPECT_EQ(-1, SshRunCommand(request, &result, &reason));
          EXPECT_EQ(std::string::npos, reason.find("did not resolve")) << host << ": " << reason;
          EXPECT_EQ(std::string::npos, reason.find("could not be reached")) << host << ": " << reason;
          EXPECT_EQ(0u, server.Heard().rfind("SSH-2.0-", 0)) << host << ": " << reason;
        }
        ResolveSetTestHooks(nullptr, nullptr);
      },
      &why);
  ResolveSetTestHooks(nullptr, nullptr);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

}  // namespace
