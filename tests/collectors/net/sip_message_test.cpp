// SIP OPTIONS text and response checks.
#include "collectors/net/sip_message.h"

#include <gtest/gtest.h>

TEST(SipMessage, RequestLinesInOrder) {
  const std::string s =
      BuildSipOptions("sip:pbx.example", "pbx.example", "0.0.0.0", 5070, "nvc-1", "z9hG4bKab", "t1", "TCP");
  EXPECT_EQ(s,
            "OPTIONS sip:pbx.example SIP/2.0\r\n"
            "Via: SIP/2.0/TCP 0.0.0.0:5070;branch=z9hG4bKab;rport\r\n"
            "Max-Forwards: 70\r\n"
            "From: <sip:norvane@0.0.0.0>;tag=t1\r\n"
            "To: <sip:pbx.example>\r\n"
            "Call-ID: nvc-1\r\n"
            "CSeq: 1 OPTIONS\r\n"
            "Contact: <sip:norvane@0.0.0.0:5070>\r\n"
            "Accept: application/sdp\r\n"
            "User-Agent: Norvane/1.0\r\n"
            "Content-Length: 0\r\n\r\n");
}

TEST(SipMessage, TokensCarryPrefixAndDiffer) {
  const std::string a = SipToken("nvc-"), b = SipToken("nvc-");
  EXPECT_EQ(a.compare(0, 4, "nvc-"), 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef", 4), std::string::npos);
}

TEST(SipMessage, StatusLine) {
  struct {
    const char* text;
    int code;
  } cases[] = {{"SIP/2.0 200 OK\r\n", 200}, {"SIP/2.0   404 Not Found", 404}, {"SIP/2.0 10", -1},
               {"sip/2.0 200 OK", -1},      {"OPTIONS sip:x SIP/2.0", -1},   {"SIP/2.0 2000 x", -1},
               {"SIP/2.0 1a0", -1}};
  for (const auto& c : cases) EXPECT_EQ(SipStatusCode(c.text), c.code) << c.text;
}

TEST(SipMessage, ResponseBelongsByCallIdAndBranch) {
  const std::string ok =
      "SIP/2.0 200 OK\r\nv: SIP/2.0/UDP 0.0.0.0:5060;branch=z9hG4bKab;rport=4000\r\ni: nvc-1\r\n\r\n";
  EXPECT_TRUE(SipResponseBelongs(ok, "nvc-1", "z9hG4bKab"));
  EXPECT_FALSE(SipResponseBelongs(ok, "nvc-2", "z9hG4bKab"));
  EXPECT_FALSE(SipResponseBelongs(ok, "nvc-1", "z9hG4bKzz"));
  // Headers after the empty line are body, not headers.
  EXPECT_FALSE(SipResponseBelongs("SIP/2.0 200 OK\r\nVia: x;branch=b\r\n\r\nCall-ID: c\r\n", "c", "b"));
  EXPECT_TRUE(SipHeadersComplete(ok));
  EXPECT_FALSE(SipHeadersComplete("SIP/2.0 200 OK\r\nVia: x"));
}
