// Request texts, response parsing (status, header end, header values,
// chunked bodies), the header option and the value map.
#include <gtest/gtest.h>

#include "protocols/http/http_collector.h"
#include "protocols/http/http_request_text.h"
#include "protocols/http/http_response_parse.h"
#include "protocols/http/value_map.h"

namespace {

int Status(const std::string& s) { return HttpStatusCode(s.data(), static_cast<int>(s.size())); }

TEST(HttpResponseParse, StatusCodeNeedsAWholeStatusLine) {
  EXPECT_EQ(Status("HTTP/1.1 301 Moved\r\n"), 301);
  EXPECT_EQ(Status("HTTP/2 200 OK\r\n"), 200);
  EXPECT_EQ(Status("HTTP/1.1  404 No\r\n"), 404);
  EXPECT_EQ(Status("ICY 200 OK\r\n\r\n"), -1);
  EXPECT_EQ(Status("HTTP/1.1 20"), -1);
  EXPECT_EQ(Status("HTTP/1.1 2x0 Bad"), -1);
  EXPECT_EQ(HttpHeaderEnd("abc", 3), -1);
  EXPECT_EQ(HttpHeaderEnd(nullptr, 10), -1);
  std::string r = "HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody";
  EXPECT_EQ(HttpHeaderEnd(r.data(), static_cast<int>(r.size())), static_cast<int>(r.size()) - 4);
  EXPECT_EQ(HttpHeaderEnd("no empty line\r\n", 15), -1);
}

TEST(HttpResponseParse, HeaderValueIsMatchedInAnyCaseInsideTheHeaderBlock) {
  std::string r = "HTTP/1.1 200 OK\r\nx-auth-token: \tabc \r\nEmpty:\r\n\r\nX-Late: no";
  std::string v;
  EXPECT_TRUE(ResponseHeaderValue(r, "X-Auth-Token", &v));
  EXPECT_EQ(v, "abc ");
  EXPECT_FALSE(ResponseHeaderValue(r, "Empty", &v));
  EXPECT_FALSE(ResponseHeaderValue(r, "X-Late", &v));
}

TEST(HttpResponseParse, ChunkedBodiesAreDecodedAndCutOnesKeepWhatArrived) {
  std::string out;
  std::string whole = "4\r\nWiki\r\n5;ext=1\r\npedia\r\n0\r\n\r\n";
  EXPECT_TRUE(DecodeChunkedBody(whole.data(), whole.size(), &out));
  EXPECT_EQ(out, "Wikipedia");
  std::string cut = "4\r\nWiki\r\n5\r\nped";
  EXPECT_FALSE(DecodeChunkedBody(cut.data(), cut.size(), &out));
  EXPECT_EQ(out, "Wikiped");
  std::string bad = "zz\r\nWiki\r\n";
  EXPECT_FALSE(DecodeChunkedBody(bad.data(), bad.size(), &out));
  EXPECT_EQ(out, "");
  std::string huge = "fffffffffffffffffff\r\nx";
  EXPECT_FALSE(DecodeChunkedBody(huge.data(), huge.size(), &out));

  EXPECT_EQ(HttpBodyText("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n{}\n\r\n0\r\n\r\n"), "{}\n");
  EXPECT_EQ(HttpBodyText("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n3\r\n"), "3\r\n");
  EXPECT_EQ(HttpBodyText("no headers"), "no headers");
}

TEST(HttpRequestText, RequestsCarryTheirLinesInOrder) {
  std::string r;
  BuildHttpRequestText("POST", "h", "/t", "a=1", "Accept: application/json", &r);
  EXPECT_EQ(r,
            "POST /t HTTP/1.1\r\nHost: h\r\nAccept: application/json\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\nConnection: close\r\n\r\na=1");
  BuildHttpRequestText("POST", "h", "/t", "{}", "content-type: application/json", &r);
  EXPECT_EQ(r, "POST /t HTTP/1.1\r\nHost: h\r\ncontent-type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
  BuildHttpGetRequest("h", "", &r, "");
  EXPECT_EQ(r, "GET / HTTP/1.1\r\nHost: h\r\nUser-Agent: Norvane/1.0\r\nAccept: */*\r\nConnection: close\r\n\r\n");
  BuildHttpGetRequest("h", "x", &r, "A: 1");
  EXPECT_EQ(r, "GET x HTTP/1.1\r\nHost: h\r\nUser-Agent: Norvane/1.0\r\nAccept: */*\r\nA: 1\r\nConnection: close\r\n\r\n");
}

TEST(HttpCollectorTexts, HeaderOptionIsCleanedOrIgnored) {
  EXPECT_EQ(HttpHeaderOption("header= X-Api-Key: k\r\t"), "X-Api-Key: k");
  EXPECT_EQ(HttpHeaderOption("header=no colon"), "");
  EXPECT_EQ(HttpHeaderOption("header=:x"), "");
  EXPECT_EQ(HttpHeaderOption("metric=status"), "");
}

TEST(ValueMap, FirstMatchIgnoringCaseElseTheDefault) {
  double v = -1;
  EXPECT_TRUE(LookupValueMap("green:1,red:0", "GREEN", &v));
  EXPECT_EQ(v, 1);
  EXPECT_FALSE(LookupValueMap("green:1,red:0", "blue", &v));
  EXPECT_TRUE(LookupValueMap("*:9,green:1,:5,bad", "blue", &v));
  EXPECT_EQ(v, 9);
  EXPECT_TRUE(LookupValueMap("a:b:2", "a:b", &v));
  EXPECT_EQ(v, 2);
  EXPECT_FALSE(LookupValueMap("", "a", &v));
}

}  // namespace
