// DNS query building and reply parsing, on hand-built messages.
#include "collectors/net/dns_message.h"

#include <gtest/gtest.h>

namespace {

// A reply to query with the given answer records appended (each already
// encoded as owner pointer + fixed part + data).
std::vector<uint8_t> Reply(const std::vector<uint8_t>& query, int rcode, int ancount,
                           const std::vector<uint8_t>& answers) {
  std::vector<uint8_t> r = query;
  r[2] = 0x81;
  r[3] = static_cast<uint8_t>(0x80 | rcode);
  r[6] = static_cast<uint8_t>(ancount >> 8);
  r[7] = static_cast<uint8_t>(ancount);
  r.insert(r.end(), answers.begin(), answers.end());
  return r;
}

std::vector<uint8_t> Record(uint16_t type, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> r = {0xC0, 0x0C, static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), 0, 1, 0, 0, 0, 60,
                            static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

TEST(DnsQuery, NameRulesDecideBeforeAnythingIsSent) {
  struct {
    std::string name;
    bool ok;
  } cases[] = {{"a..b", false},          {".a.b", false}, {"a.b.", false}, {std::string(64, 'x') + ".com", false},
               {"has blank.com", false}, {"", false},     {std::string(63, 'x') + ".com", true},
               {"_dmarc.mail-1.example", true}};
  for (const auto& c : cases) {
    std::vector<uint8_t> q;
    EXPECT_EQ(DnsBuildQuery(c.name, kDnsTypeA, 1, &q), c.ok) << c.name;
  }
  std::vector<uint8_t> q;
  ASSERT_TRUE(DnsBuildQuery("ab.c", kDnsTypeAaaa, 0x4E57, &q));
  const std::vector<uint8_t> want = {0x4E, 0x57, 0x01, 0, 0, 1, 0, 0, 0, 0, 0, 0, 2, 'a', 'b', 1, 'c', 0, 0, 28, 0, 1};
  EXPECT_EQ(q, want);
}

TEST(DnsReply, MustCarryTheIdAndEchoTheQuestion) {
  std::vector<uint8_t> q;
  ASSERT_TRUE(DnsBuildQuery("host.example", kDnsTypeA, 0x1234, &q));
  std::vector<uint8_t> r = Reply(q, 0, 0, {});
  EXPECT_TRUE(DnsReplyMatches(r.data(), static_cast<int>(r.size()), q));
  r[14] = 'O';  // case differences are allowed
  EXPECT_TRUE(DnsReplyMatches(r.data(), static_cast<int>(r.size()), q));
  std::vector<uint8_t> other = Reply(q, 0, 0, {});
  other[14] = 'z';  // another name
  EXPECT_FALSE(DnsReplyMatches(other.data(), static_cast<int>(other.size()), q));
  other = Reply(q, 0, 0, {});
  other[1] ^= 1;  // another id
  EXPECT_FALSE(DnsReplyMatches(other.data(), static_cast<int>(other.size()), q));
  other = Reply(q, 0, 0, {});
  other[2] = 0x01;  // not a response
  EXPECT_FALSE(DnsReplyMatches(other.data(), static_cast<int>(other.size()), q));
  EXPECT_FALSE(DnsReplyMatches(r.data(), 11, q));
}

TEST(DnsReply, AddressAnswersInFullFormAndStopAtTruncation) {
  std::vector<uint8_t> q;
  ASSERT_TRUE(DnsBuildQuery("h.example", kDnsTypeA, 7, &q));
  const std::vector<uint8_t> v6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  std::vector<uint8_t> r =
      Reply(q, 0, 4, Concat({Record(5, {1, 'x', 0}), Record(kDnsTypeA, {10, 0, 0, 9}), Record(kDnsTypeAaaa, v6),
                             Record(kDnsTypeA, {1, 2, 3})}));
  std::vector<std::string> got;
  DnsParseAddressAnswers(r.data(), static_cast<int>(r.size()), 7, &got);
  EXPECT_EQ(got, (std::vector<std::string>{"10.0.0.9", "2001:db8:0:0:0:0:0:1"}));
  got.clear();
  DnsParseAddressAnswers(r.data(), static_cast<int>(r.size()) - 20, 7, &got);
  EXPECT_EQ(got, (std::vector<std::string>{"10.0.0.9"}));
  got.clear();
  DnsParseAddressAnswers(r.data(), static_cast<int>(r.size()), 8, &got);
  EXPECT_TRUE(got.empty());
}

TEST(DnsSkipName, StrictAndLooseRules) {
  struct {
    std::vector<uint8_t> msg;
    bool strict, loose;
    int end;
  } cases[] = {
      {{1, 'a', 0}, true, true, 3},
      {{1, 'a', 0xC0, 0x00}, true, true, 4},
      {{1, 'a', 0xC0}, false, true, 4},  // pointer's second byte outside
      {{0x40, 'a', 0}, false, false, 0},
      {{2, 'a'}, false, false, 0},
  };
  for (const auto& c : cases) {
    int p = 0;
    EXPECT_EQ(DnsSkipName(c.msg.data(), static_cast<int>(c.msg.size()), &p), c.strict);
    if (c.strict) {
      EXPECT_EQ(p, c.end);
    }
    p = 0;
    EXPECT_EQ(DnsSkipNameLoose(c.msg.data(), static_cast<int>(c.msg.size()), &p), c.loose);
    if (c.loose) {
      EXPECT_EQ(p, c.end);
    }
  }
  std::vector<uint8_t> deep;
  for (int i = 0; i < 65; ++i) deep.insert(deep.end(), {1, 'a'});
  deep.push_back(0);
  int p = 0;
  EXPECT_FALSE(DnsSkipName(deep.data(), static_cast<int>(deep.size()), &p));
  p = 0;
  EXPECT_TRUE(DnsSkipNameLoose(deep.data(), static_cast<int>(deep.size()), &p));
}

TEST(DnsReply, TxtAnswersJoinStringsAndSkipOtherTypes) {
  std::vector<uint8_t> q;
  ASSERT_TRUE(DnsBuildQuery("example.org", kDnsTypeTxt, 9, &q));
  std::vector<uint8_t> two = Record(kDnsTypeTxt, {3, 'v', '=', 's', 3, 'p', 'f', '1'});
  std::vector<uint8_t> r = Reply(q, 0, 3, Concat({two, Record(kDnsTypeA, {1, 2, 3, 4}), Record(kDnsTypeTxt, {})}));
  std::vector<std::string> txt;
  ASSERT_TRUE(DnsParseTxtAnswers(r.data(), static_cast<int>(r.size()), 9, &txt));
  EXPECT_EQ(txt, (std::vector<std::string>{"v=spf1", ""}));
  txt.clear();
  EXPECT_FALSE(DnsParseTxtAnswers(r.data(), static_cast<int>(r.size()) - 1, 9, &txt));
  EXPECT_FALSE(DnsParseTxtAnswers(r.data(), static_cast<int>(r.size()), 10, &txt));
}

TEST(DnsReply, DnssecNeedsAnRrsigOrDnskeyAnswer) {
  std::vector<uint8_t> q;
  ASSERT_TRUE(DnsBuildQuery("example.org", kDnsTypeDnskey, 3, &q));
  std::vector<uint8_t> signed_ = Reply(q, 0, 1, Record(kDnsTypeDnskey, {1, 0, 3, 8, 0xAA}));
  std::vector<uint8_t> empty = Reply(q, 0, 0, {});
  EXPECT_TRUE(DnsSecAnswersPresent(signed_.data(), static_cast<int>(signed_.size()), 3));
  EXPECT_FALSE(DnsSecAnswersPresent(empty.data(), static_cast<int>(empty.size()), 3));
  EXPECT_FALSE(DnsSecAnswersPresent(signed_.data(), static_cast<int>(signed_.size()) - 1, 3));
  EXPECT_FALSE(DnsSecAnswersPresent(signed_.data(), static_cast<int>(signed_.size()), 4));
}

TEST(Dmarc, OnlyQuarantineAndRejectEnforce) {
  struct {
    std::vector<std::string> txt;
    bool enforced;
  } cases[] = {
      {{"v=DMARC1; p=none; sp=reject"}, false},
      {{"v=DMARC1;p=reject"}, true},
      {{"v=DMARC1; p= quarantine ; rua=mailto:x@y"}, true},
      {{"v=DMARC1; rua=mailto:x@y"}, false},
      {{"v=DMARC1; p="}, false},
      {{"v=DMARC1; p=bogus"}, false},
      {{"v=DMARC1; sp=reject"}, false},
      {{"other", "v=DMARC1; p=reject", "v=DMARC1; p=none"}, true},
      {{"V=DMARC1; p=reject"}, false},
      {{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(DmarcPolicyEnforced(c.txt), c.enforced) << (c.txt.empty() ? "" : c.txt[0]);
}
