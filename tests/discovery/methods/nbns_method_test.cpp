// The NetBIOS node-status method: the answer reader over built answers, and
// the method against responders on loopback in a namespace of the test's
// own, where only a targeted address answering from port 137 with the
// query's transaction ID counts.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "discovery/methods/nbns_method.h"
#include "tests/service/netns_fixture.h"

namespace {

struct NameEntry {
  std::string name;
  uint8_t suffix;
  bool group;
};

void Put16(std::vector<uint8_t>* b, unsigned v) {
  b->push_back(static_cast<uint8_t>(v >> 8));
  b->push_back(static_cast<uint8_t>(v));
}

// A node-status answer; cutAfter > 0 cuts the datagram to that many bytes.
std::vector<uint8_t> Answer(const std::vector<NameEntry>& names, const std::vector<uint8_t>& unitId,
                            uint16_t txid = kNbnsTransactionId, int questions = 0) {
  std::vector<uint8_t> b;
  Put16(&b, txid);
  Put16(&b, 0x8400);
  Put16(&b, static_cast<unsigned>(questions));
  Put16(&b, 1);
  Put16(&b, 0);
  Put16(&b, 0);
  auto name = [&] {
    b.push_back(0x20);
    b.push_back('C');
    b.push_back('K');
    for (int i = 0; i < 30; ++i) b.push_back('A');
    b.push_back(0);
  };
  for (int q = 0; q < questions; ++q) {
    name();
    Put16(&b, 0x21);
    Put16(&b, 1);
  }
  name();
  Put16(&b, 0x21);
  Put16(&b, 1);
  for (int i = 0; i < 4; ++i) b.push_back(0);
  Put16(&b, static_cast<unsigned>(1 + 18 * names.size() + unitId.size()));
  b.push_back(static_cast<uint8_t>(names.size()));
  for (const NameEntry& n : names) {
    std::string padded = n.name;
    padded.resize(15, ' ');
    b.insert(b.end(), padded.begin(), padded.end());
    b.push_back(n.suffix);
    Put16(&b, n.group ? 0x8400 : 0x0400);
  }
  b.insert(b.end(), unitId.begin(), unitId.end());
  return b;
}

const std::vector<uint8_t> kUnit{0x00, 0x15, 0x5D, 0x0A, 0xBC, 0xDE};

TEST(NbnsAnswer, ReadsTheWorkstationNameAndUnitId) {
  struct Case {
    const char* what;
    std::vector<uint8_t> datagram;
    bool record;
    const char* name;
    const char* mac;
  };
  std::vector<uint8_t> cut = Answer({{"WS01", 0x00, false}, {"WORKGROUP", 0x00, true}}, kUnit);
  cut.resize(cut.size() - 6 - 14);  // four bytes of the second entry are left
  std::vector<uint8_t> cutWithTail = Answer({{"WS01", 0x00, false}}, kUnit);
  cutWithTail.resize(cutWithTail.size() - 6);
  cutWithTail.insert(cutWithTail.end(), {1, 2, 3, 4, 5, 6, 7});  // no entry, but 7 bytes after the one entry
  const Case cases[] = {
      {"names and a MAC", Answer({{"WS01", 0x00, false}, {"WORKGROUP", 0x00, true}, {"WS01", 0x20, false}}, kUnit),
       true, "WS01", "00:15:5d:0a:bc:de"},
      {"group first", Answer({{"WORKGROUP", 0x00, true}, {"PC-7", 0x00, false}}, kUnit), true, "PC-7",
       "00:15:5d:0a:bc:de"},
      {"only a server name", Answer({{"WS01", 0x20, false}}, kUnit), true, "", "00:15:5d:0a:bc:de"},
      {"zero unit", Answer({{"WS01", 0x00, false}}, {0, 0, 0, 0, 0, 0}), true, "WS01", ""},
      {"no names", Answer({}, kUnit), false, "", ""},
      {"blank name skipped", Answer({{"", 0x00, false}, {"HOST2", 0x00, false}}, kUnit), true, "HOST2",
       "00:15:5d:0a:bc:de"},
      {"question echoed", Answer({{"SRV", 0x00, false}}, kUnit, kNbnsTransactionId, 1), true, "SRV",
       "00:15:5d:0a:bc:de"},
      {"ends inside the entries", cut, true, "WS01", ""},
      {"six bytes after the entries", cutWithTail, true, "WS01", "01:02:03:04:05:06"},
      {"five bytes", {0x42, 0x42, 0, 0, 0}, true, "", ""},
      {"header only", std::vector<uint8_t>(12, 0), true, "", ""},
  };
  for (const Case& c : cases) {
    std::string name = "x", mac = "y";
    EXPECT_EQ(c.record, NbnsAnswerRead(c.datagram.data(), c.datagram.size(), &name, &mac)) << c.what;
    EXPECT_EQ(c.name, name) << c.what;
    EXPECT_EQ(c.mac, mac) << c.what;
  }
}

TEST(NbnsAnswer, TheRequestAsksForTheWildcardNodeStatus) {
  uint8_t r[kNbnsRequestBytes];
  NbnsNodeStatusRequest(r);
  EXPECT_EQ(0x42, r[0]);
  EXPECT_EQ(0x42, r[1]);
  EXPECT_EQ(1, r[5]);
  EXPECT_EQ(0x20, r[12]);
  EXPECT_EQ("CKAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", std::string(reinterpret_cast<char*>(r + 13), 32));
  EXPECT_EQ(0, r[45]);
  EXPECT_EQ(0x21, r[47]);
  EXPECT_EQ(0x01, r[49]);
}

int BoundUdp(const char* address, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address, &a.sin_addr);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// Answers node-status queries on 127.0.0.2 (a good answer), 127.0.0.4 (the
// answer comes from the wrong port and from a non-target address), 127.0.0.5
// (wrong transaction ID) and 127.0.0.6 (five bytes).
class CNbnsResponders {
 public:
  CNbnsResponders() {
    for (const char* a : {"127.0.0.2", "127.0.0.4", "127.0.0.5", "127.0.0.6"}) fds_.push_back(BoundUdp(a, 137));
    wrongPort_ = BoundUdp("127.0.0.4", 1137);
    notTarget_ = BoundUdp("127.0.0.7", 137);
    thread_ = std::thread([this] { Serve(); });
  }
  ~CNbnsResponders() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_) close(fd);
    close(wrongPort_);
    close(notTarget_);
  }
  bool Ready() const {
    for (int fd : fds_)
      if (fd < 0) return false;
    return wrongPort_ >= 0 && notTarget_ >= 0;
  }
  std::atomic<int> queries{0};

 private:
  void Serve() {
    while (!stop_) {
      std::vector<pollfd> p;
      for (int fd : fds_) p.push_back({fd, POLLIN, 0});
      if (poll(p.data(), p.size(), 50) <= 0) continue;
      for (size_t i = 0; i < p.size(); ++i) {
        if (!(p[i].revents & POLLIN)) continue;
        uint8_t buf[512];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(p[i].fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n != kNbnsRequestBytes) continue;
        ++queries;
        auto reply = [&](int fd, const std::vector<uint8_t>& d) {
          sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        };
        const std::vector<uint8_t> good = Answer({{"WS01", 0x00, false}, {"WORKGROUP", 0x00, true}}, kUnit);
        if (i == 0) reply(p[i].fd, good);
        if (i == 1) {
          reply(wrongPort_, Answer({{"ROGUE1", 0x00, false}}, kUnit));
          reply(notTarget_, Answer({{"ROGUE2", 0x00, false}}, kUnit));
        }
        if (i == 2) reply(p[i].fd, Answer({{"ROGUE3", 0x00, false}}, kUnit, 0x1234));
        if (i == 3) reply(p[i].fd, {0x42, 0x42, 0x84, 0x00, 0x00});
      }
    }
  }

  std::vector<int> fds_;
  int wrongPort_ = -1, notTarget_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(NbnsMethod, RecordsOnlyAnswersToItsOwnQueries) {
  std::string why;
  const bool ran = RunInPrivateNetns("", [&] {
    CNbnsResponders responders;
    ASSERT_TRUE(responders.Ready());
    CNbnsMethod nbns(1000);
    std::vector<disc_host_t> seen;
    EXPECT_EQ(0, nbns.Discover({}, &seen));
    EXPECT_EQ(1, nbns.Discover({"127.0.0.2"}, nullptr));
    const int n = nbns.Discover({"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "host-x"}, &seen);
    EXPECT_EQ(4, responders.queries.load());
    ASSERT_EQ(2, n);
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ("127.0.0.2", seen[0].address);
    EXPECT_EQ("WS01", seen[0].sys_name);
    EXPECT_EQ("00:15:5d:0a:bc:de", seen[0].mac);
    EXPECT_EQ("nbns", seen[0].method);
    EXPECT_EQ("127.0.0.6", seen[1].address);
    EXPECT_EQ("", seen[1].sys_name);
    EXPECT_EQ("", seen[1].mac);
  }, &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

}  // namespace
