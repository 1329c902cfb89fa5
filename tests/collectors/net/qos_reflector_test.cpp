// The QoS reflector against datagrams sent from loopback.
#include "collectors/net/qos_reflector.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "collectors/net/qos_packet.h"
#include "platform/files/owned_fd.h"

namespace {

// Sends bytes to the reflector and returns what came back within ms.
std::vector<unsigned char> Bounce(int port, const std::vector<unsigned char>& bytes, int ms) {
  COwnedFd fd(socket(AF_INET, SOCK_DGRAM, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(fd.Get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  pollfd p{fd.Get(), POLLIN, 0};
  if (poll(&p, 1, ms) != 1) return {};
  unsigned char buf[2048];
  const ssize_t n = recv(fd.Get(), buf, sizeof buf, 0);
  return n > 0 ? std::vector<unsigned char>(buf, buf + n) : std::vector<unsigned char>{};
}

}  // namespace

TEST(QosReflector, EchoesQosPacketsByteForByteAndNothingElse) {
  CQosReflector r(0, "");
  ASSERT_EQ(r.Start(nullptr), 0);
  EXPECT_EQ(r.Start(nullptr), 0);  // already running
  EXPECT_STREQ(r.Name(), "qos-reflector");
  std::vector<unsigned char> p = BuildQosPacket(7, 123456, 200);
  p[100] = 0xEE;  // bytes past the header come back unchanged
  EXPECT_EQ(Bounce(r.BoundPort(), p, 2000), p);
  std::vector<unsigned char> shortOne(p.begin(), p.begin() + 15);
  std::vector<unsigned char> magic = p;
  magic[1] = 'x';
  std::vector<unsigned char> version = p;
  version[5] = 2;
  for (const auto& bad : {shortOne, magic, version}) EXPECT_TRUE(Bounce(r.BoundPort(), bad, 300).empty());
  r.Stop();
  r.Stop();
  EXPECT_TRUE(Bounce(r.BoundPort(), p, 300).empty());
}

TEST(QosReflector, BindFailureIsReported) {
  CQosReflector first(0, "");
  ASSERT_EQ(first.Start(nullptr), 0);
  CQosReflector second(first.BoundPort(), "");
  EXPECT_EQ(second.Start(nullptr), -1);
}

TEST(QosReflector, APortPast65535IsRefusedNotWrapped) {
  for (int port : {70000, 65536, -1}) {
    CQosReflector r(port, "");
    testing::internal::CaptureStdout();
    EXPECT_EQ(r.Start(nullptr), -1) << port;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[qos] reflector not started: qos_reflector_port " + std::to_string(port) +
                       " is not a UDP port (1-65535)"),
              std::string::npos)
        << out;
    EXPECT_EQ(r.BoundPort(), 0);
  }
}

TEST(QosReflector, PeerListAdmitsLoopbackAndConfiguredSendersOnly) {
  std::vector<std::string> bad;
  const std::vector<qos_peer_t> peers = ParseQosPeers("192.0.2.7, 198.51.100.0/24 10.0.0.0/33 nonsense", &bad);
  EXPECT_EQ(bad, (std::vector<std::string>{"10.0.0.0/33", "nonsense"}));
  struct {
    const char* addr;
    bool allowed;
  } cases[] = {{"127.0.0.1", true},     {"127.255.1.2", true},   {"192.0.2.7", true},  {"192.0.2.8", false},
               {"198.51.100.99", true}, {"198.51.101.1", false}, {"10.0.0.1", false}};
  for (const auto& c : cases) {
    in_addr a{};
    inet_pton(AF_INET, c.addr, &a);
    EXPECT_EQ(QosPeerAllowed(peers, ntohl(a.s_addr)), c.allowed) << c.addr;
  }
  EXPECT_FALSE(QosPeerAllowed(ParseQosPeers("", nullptr), 0xC0000207));
  EXPECT_TRUE(QosPeerAllowed(ParseQosPeers("0.0.0.0/0", nullptr), 0xC0000207));
}
