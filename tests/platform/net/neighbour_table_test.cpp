// The neighbour dump reader over netlink bytes the test builds (rows,
// foreign sequences, the end, kernel errors, cut and malformed messages) and
// the table read in a namespace the test makes, by family.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/net/neighbour_table.h"

namespace {

void Align(std::vector<uint8_t>* b) {
  while (b->size() % 4) b->push_back(0);
}

void Attr(std::vector<uint8_t>* b, uint16_t type, const std::vector<uint8_t>& value) {
  rtattr a{};
  a.rta_len = static_cast<uint16_t>(sizeof a + value.size());
  a.rta_type = type;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&a);
  b->insert(b->end(), p, p + sizeof a);
  b->insert(b->end(), value.begin(), value.end());
  Align(b);
}

// One message of the given type with the body appended.
void Message(std::vector<uint8_t>* out, uint16_t type, uint32_t seq, const std::vector<uint8_t>& body) {
  nlmsghdr h{};
  h.nlmsg_len = static_cast<uint32_t>(sizeof h + body.size());
  h.nlmsg_type = type;
  h.nlmsg_seq = seq;
  h.nlmsg_flags = NLM_F_MULTI;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&h);
  out->insert(out->end(), p, p + sizeof h);
  out->insert(out->end(), body.begin(), body.end());
  Align(out);
}

std::vector<uint8_t> Neigh(int family, const std::vector<uint8_t>& dst, const std::vector<uint8_t>& ll,
                           uint16_t state, int ifindex = 3) {
  ndmsg nd{};
  nd.ndm_family = static_cast<uint8_t>(family);
  nd.ndm_state = state;
  nd.ndm_ifindex = ifindex;
  std::vector<uint8_t> b(reinterpret_cast<const uint8_t*>(&nd), reinterpret_cast<const uint8_t*>(&nd) + sizeof nd);
  Align(&b);
  if (!dst.empty()) Attr(&b, NDA_DST, dst);
  if (!ll.empty()) Attr(&b, NDA_LLADDR, ll);
  return b;
}

std::vector<uint8_t> Error(int32_t error) {
  std::vector<uint8_t> b(sizeof(nlmsgerr), 0);
  std::memcpy(b.data(), &error, sizeof error);
  return b;
}

const std::vector<uint8_t> kMac{2, 0, 0, 0, 0, 9};

TEST(NeighbourDump, ReadsRowsOfItsOwnSequenceUntilTheEnd) {
  std::vector<uint8_t> bytes;
  Message(&bytes, RTM_NEWNEIGH, 7, Neigh(AF_INET, {10, 0, 0, 9}, kMac, NUD_REACHABLE));
  Message(&bytes, RTM_NEWNEIGH, 8, Neigh(AF_INET, {10, 0, 0, 8}, kMac, NUD_REACHABLE));  // another dump's
  std::vector<uint8_t> v6(16, 0);
  v6[0] = 0xfe;
  v6[1] = 0x80;
  v6[15] = 0x50;
  Message(&bytes, RTM_NEWNEIGH, 7, Neigh(AF_INET6, v6, {}, NUD_INCOMPLETE));
  Message(&bytes, RTM_NEWNEIGH, 7, Neigh(AF_INET, {10, 0, 0, 9, 1}, kMac, NUD_STALE));  // not an address
  Message(&bytes, RTM_NEWNEIGH, 7, Neigh(AF_INET, {}, kMac, NUD_STALE));               // no address
  std::vector<nv_neighbour_t> rows;
  EXPECT_EQ(0, NeighbourDumpRead(bytes.data(), bytes.size(), 7, &rows));
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ("10.0.0.9", rows[0].address);
  EXPECT_EQ(kMac, rows[0].lladdr);
  EXPECT_EQ(NUD_REACHABLE, rows[0].state);
  EXPECT_EQ(3, rows[0].ifindex);
  EXPECT_EQ("fe80::50", rows[1].address);
  EXPECT_TRUE(rows[1].lladdr.empty());

  std::vector<uint8_t> end;
  Message(&end, NLMSG_DONE, 8, {0, 0, 0, 0});
  EXPECT_EQ(0, NeighbourDumpRead(end.data(), end.size(), 7, &rows));  // not ours
  Message(&end, NLMSG_DONE, 7, {0, 0, 0, 0});
  EXPECT_EQ(1, NeighbourDumpRead(end.data(), end.size(), 7, &rows));
  EXPECT_EQ(2u, rows.size());
}

TEST(NeighbourDump, KernelErrorsAndBrokenMessages) {
  std::vector<nv_neighbour_t> rows;
  std::vector<uint8_t> refused;
  Message(&refused, NLMSG_ERROR, 7, Error(-EPERM));
  EXPECT_EQ(-1, NeighbourDumpRead(refused.data(), refused.size(), 7, &rows));
  std::vector<uint8_t> ack;
  Message(&ack, NLMSG_ERROR, 7, Error(0));
  EXPECT_EQ(1, NeighbourDumpRead(ack.data(), ack.size(), 7, &rows));

  std::vector<uint8_t> cut;
  Message(&cut, RTM_NEWNEIGH, 7, Neigh(AF_INET, {10, 0, 0, 9}, kMac, NUD_REACHABLE));
  cut.resize(cut.size() - 3);
  EXPECT_EQ(-1, NeighbourDumpRead(cut.data(), cut.size(), 7, &rows));
  std::vector<uint8_t> shortBody;
  Message(&shortBody, RTM_NEWNEIGH, 7, {1, 2, 3});
  EXPECT_EQ(-1, NeighbourDumpRead(shortBody.data(), shortBody.size(), 7, &rows));
  std::vector<uint8_t> badAttr = Neigh(AF_INET, {10, 0, 0, 9}, kMac, NUD_REACHABLE);
  badAttr[sizeof(ndmsg)] = 0xFF;  // the first attribute claims more than the message holds
  std::vector<uint8_t> bad;
  Message(&bad, RTM_NEWNEIGH, 7, badAttr);
  EXPECT_EQ(0, NeighbourDumpRead(bad.data(), bad.size(), 7, &rows));
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(0, NeighbourDumpRead(bad.data(), 3, 7, &rows));  // less than a header
  EXPECT_EQ(-1, NeighbourDumpRead(nullptr, 0, 7, &rows));
}

TEST(NeighbourTable, ReadsThisNamespacesEntriesByFamily) {
  bool ran = false;
  std::thread t([&] {
    if (unshare(CLONE_NEWNET) != 0) return;
    ran = true;
    ASSERT_EQ(0, system("ip link set lo up && ip link add nvn0 type veth peer name nvn1 && ip link set nvn0 up && "
                        "ip link set nvn1 up && ip addr add 10.66.0.1/24 dev nvn0 && "
                        "ip neigh replace 10.66.0.5 lladdr 02:00:00:00:00:05 dev nvn0 nud permanent && "
                        "ip neigh replace fe80::5 lladdr 02:00:00:00:00:06 dev nvn0 nud permanent"));
    std::vector<nv_neighbour_t> v4, all;
    std::string why;
    ASSERT_EQ(0, ReadNeighbourTable(AF_INET, &v4, &why)) << why;
    ASSERT_EQ(0, ReadNeighbourTable(AF_UNSPEC, &all, &why)) << why;
    bool found4 = false, found6 = false;
    for (const nv_neighbour_t& n : v4) {
      EXPECT_EQ(AF_INET, n.family);
      found4 = found4 || (n.address == "10.66.0.5" && n.state == NUD_PERMANENT &&
                          n.lladdr == std::vector<uint8_t>{2, 0, 0, 0, 0, 5});
    }
    for (const nv_neighbour_t& n : all) found6 = found6 || n.address == "fe80::5";
    EXPECT_TRUE(found4);
    EXPECT_TRUE(found6);
  });
  t.join();
  if (!ran) GTEST_SKIP() << "network namespaces are not permitted here";
}

}  // namespace
