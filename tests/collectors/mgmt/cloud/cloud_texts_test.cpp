// The pure pieces of the cloud collectors: Signature Version 4 against the
// published IAM example, the encodings, the time texts, the token answers,
// the endpoint rule and the answer readers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collect/collect_job.h"
#include "collectors/mgmt/cloud/aws_signature.h"
#include "collectors/mgmt/cloud/cloud_answers.h"
#include "collectors/mgmt/cloud/cloud_collectors.h"
#include "collectors/mgmt/cloud/cloud_endpoint.h"
#include "collectors/mgmt/cloud/cloud_time_text.h"
#include "collectors/mgmt/cloud/jwt_signing.h"
#include "collectors/mgmt/cloud/oauth_token.h"
#include "service/text/hex_text.h"
#include "tests/collectors/mgmt/cloud/cloud_peer.h"

namespace {

const SigV4HeaderList kIamHeaders = {{"X-Amz-Date", "20150830T123600Z"},
                                     {"Host", "iam.amazonaws.com"},
                                     {"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}};
const char kIamSecret[] = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";

}  // namespace

TEST(SigV4, PublishedIamListUsersExampleGivesItsHashKeyAndSignature) {
  std::string names;
  const std::string canonical =
      SigV4CanonicalRequest("GET", "/", "Action=ListUsers&Version=2010-05-08", kIamHeaders, "", &names);
  EXPECT_EQ(names, "content-type;host;x-amz-date");
  EXPECT_EQ(canonical,
            "GET\n/\nAction=ListUsers&Version=2010-05-08\n"
            "content-type:application/x-www-form-urlencoded; charset=utf-8\nhost:iam.amazonaws.com\n"
            "x-amz-date:20150830T123600Z\n\ncontent-type;host;x-amz-date\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256HexOf(canonical), "f536975d06c0309214f805bb90ccff089219ecd68b2577efef23edd43b7e1a59");
  const std::string key = SigV4SigningKey(kIamSecret, "20150830", "us-east-1", "iam");
  EXPECT_EQ(HexLower(key.data(), key.size()), "c4afb1cc5771d871763a393e44b703571b55cc28424d1a5e86da6ed3c154a4b9");
  EXPECT_EQ(SigV4StringToSign("20150830T123600Z", "20150830", "us-east-1", "iam", canonical),
            "AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/iam/aws4_request\n"
            "f536975d06c0309214f805bb90ccff089219ecd68b2577efef23edd43b7e1a59");
  EXPECT_EQ(SigV4AuthorizationHeader("AKIDEXAMPLE", kIamSecret, "20150830T123600Z", "us-east-1", "iam", "GET", "/",
                                     "Action=ListUsers&Version=2010-05-08", kIamHeaders, ""),
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/iam/aws4_request, "
            "SignedHeaders=content-type;host;x-amz-date, "
            "Signature=5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7");
}

TEST(SigV4, QueryPartsAreEncodedAndSortedByNameThenValue) {
  std::string names;
  const std::string c = SigV4CanonicalRequest("GET", "/a b/c", "b=2&a=z&a=y x&flag", {{"Host", "h"}}, "x", &names);
  EXPECT_EQ(c.substr(0, c.find("\nhost")), "GET\n/a%20b/c\na=y%20x&a=z&b=2&flag=");
  EXPECT_EQ(SigV4CanonicalRequest("POST", "", "", {{"Host", "h"}}, "", &names).substr(0, 7), "POST\n/\n");
}

TEST(SigV4, CanonicalHeaderValuesLoseOuterBlanksAndInnerSpaceRuns) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"  a  b   c ", "a b c"}, {"\tx\t", "x"}, {"a\t\tb", "a\t\tb"}, {"", ""}, {" a \t b ", "a \t b"}};
  for (const auto& c : cases) EXPECT_EQ(SigV4CanonicalHeaderValue(c.in), c.out) << c.in;
}

TEST(SigV4, EncodingKeepsTheUnreservedBytesOnly) {
  EXPECT_EQ(AwsUriEncode("AWS/EC2"), "AWS%2FEC2");
  EXPECT_EQ(AwsUriEncode("2015-08-30T12:36:00Z"), "2015-08-30T12%3A36%3A00Z");
  EXPECT_EQ(AwsUriEncode("a-b.c_d~e f+\xc3\xa9"), "a-b.c_d~e%20f%2B%C3%A9");
  EXPECT_EQ(UriEncodeUpper("/subscriptions/x y", true), "/subscriptions/x%20y");
  EXPECT_EQ(UriEncodeUpper("/s", false), "%2Fs");
}

TEST(CloudTimeText, IsoAndCompactTimesAreUtc) {
  EXPECT_EQ(IsoUtcTimeText(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(IsoUtcTimeText(1440938160), "2015-08-30T12:36:00Z");
  int64_t t = 0;
  EXPECT_TRUE(ParseIsoUtcTime("2015-08-30T12:36:00.000Z", &t));
  EXPECT_EQ(t, 1440938160);
  EXPECT_FALSE(ParseIsoUtcTime("2015-08-30 12:36", &t));
  std::string full, date;
  AmzDateText(&full, &date);
  ASSERT_EQ(full.size(), 16u);
  EXPECT_EQ(full[8], 'T');
  EXPECT_EQ(full.back(), 'Z');
  EXPECT_EQ(full.substr(0, 8), date);
}

TEST(OAuthToken, AnswersNeedATokenAndALifetimeAboveZero) {
  const struct {
    const char* body;
    bool ok;
    const char* token;
    int64_t expires;
  } cases[] = {
      {R"({"access_token":"abc","expires_in":3599})", true, "abc", 3599},
      {R"({"token_type":"Bearer","expires_in":"60","access_token":"a\/b"})", true, "a/b", 60},
      {R"({"access_token":"abc","expires_in":12.9})", true, "abc", 12},
      {R"({"access_token":"abc","expires_in":0})", false, "", 0},
      {R"({"access_token":"abc"})", false, "", 0},
      {R"({"access_token":"","expires_in":10})", false, "", 0},
      {R"({"access_token":"abc","expires_in":true})", false, "", 0},
      {R"({"access_token":"abc","expires_in":-5})", false, "", 0},
      {R"({"access_token":"a\r\nX-Evil: 1","expires_in":10})", false, "", 0},
      {R"({"access_token":"a\u0000","expires_in":10})", false, "", 0},
      {R"({"inner":{"access_token":"abc","expires_in":5}})", false, "", 0},
      {"not json", false, "", 0},
  };
  for (const auto& c : cases) {
    std::string token;
    int64_t expires = 0;
    EXPECT_EQ(OAuthTokenFromJson(c.body, &token, &expires), c.ok) << c.body;
    if (c.ok) {
      EXPECT_EQ(token, c.token) << c.body;
      EXPECT_EQ(expires, c.expires) << c.body;
    }
  }
}

TEST(OAuthToken, ExpiryKeepsAMinuteInHandOnlyForLongLifetimes) {
  EXPECT_EQ(CloudTokenExpiry(1000, 3599, 90), 1000 + 3539);
  EXPECT_EQ(CloudTokenExpiry(1000, 60, 90), 1060);
  EXPECT_EQ(CloudTokenExpiry(1000, 100, 120), 1100);
  EXPECT_EQ(CloudTokenExpiry(1000, 100, 90), 1040);
  EXPECT_EQ(OAuthClientCredentialsBody("id 1", "s/+=", "https://management.azure.com/.default"),
            "grant_type=client_credentials&client_id=id%201&client_secret=s%2F%2B%3D"
            "&scope=https%3A%2F%2Fmanagement.azure.com%2F.default");
}

TEST(OAuthToken, CacheKeysDifferBySecretAndTokenEndpoint) {
  const std::string a = CloudTokenCacheKey({"t", "c", "s"}, "h", 443, "one");
  EXPECT_NE(a, CloudTokenCacheKey({"t", "c", "s"}, "h", 443, "two"));
  EXPECT_NE(a, CloudTokenCacheKey({"t", "c", "s"}, "h", 8443, "one"));
  EXPECT_NE(a, CloudTokenCacheKey({"t", "c", "s2"}, "h", 443, "one"));
  EXPECT_EQ(a.find("one"), std::string::npos);
  CloudCollectorContext ctx;
  CloudTokenStore(&ctx, a, "tok", 2000);
  EXPECT_EQ(CloudTokenLookup(&ctx, a, 1999), "tok");
  EXPECT_EQ(CloudTokenLookup(&ctx, a, 2000), "");
  CloudTokenDrop(&ctx, a);
  EXPECT_EQ(CloudTokenLookup(&ctx, a, 0), "");
  CloudTokenStore(&ctx, a, "tok", 2000);
  CloudCollectorContextDestroy(&ctx);
  EXPECT_TRUE(ctx.tokens.empty());
}

TEST(JwtSigning, UrlSafeBase64HasNoPadding) {
  EXPECT_EQ(Base64UrlEncode("f", 1), "Zg");
  EXPECT_EQ(Base64UrlEncode("fo", 2), "Zm8");
  EXPECT_EQ(Base64UrlEncode("foo", 3), "Zm9v");
  EXPECT_EQ(Base64UrlEncode("\xfb\xff", 2), "-_8");
  EXPECT_EQ(Base64UrlEncode("", 0), "");
  std::string sig, why;
  EXPECT_FALSE(RsaSha256SignBase64Url("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", "x", &sig,
                                      &why));
  EXPECT_EQ(why, "the private key is not a readable PEM private key");
}

TEST(CloudEndpoints, SettingsMayNameOnlyTheProvidersHosts) {
  const struct {
    CloudHostRule rule;
    const char* host;
    bool ok;
  } hosts[] = {
      {IsAwsHost, "monitoring.eu-west-1.amazonaws.com", true}, {IsAwsHost, "x.amazonaws.com.cn", true},
      {IsAwsHost, "amazonaws.com", false},                     {IsAwsHost, "evilamazonaws.com", false},
      {IsAwsHost, "a.amazonaws.com.evil.example", false},      {IsAwsHost, "127.0.0.1", false},
      {IsAzureApiHost, "management.azure.com", true},          {IsAzureApiHost, "management.chinacloudapi.cn", true},
      {IsAzureApiHost, "x.management.azure.com", false},       {IsAzureLoginHost, "login.microsoftonline.us", true},
      {IsAzureLoginHost, "management.azure.com", false},       {IsGoogleHost, "monitoring.googleapis.com", true},
      {IsGoogleHost, "googleapis.com", false},                 {IsGoogleHost, "a.googleapis.com:1", false},
  };
  for (const auto& h : hosts) EXPECT_EQ(h.rule(h.host), h.ok) << h.host;

  CollectJob job;
  CloudEndpoint ep;
  std::string why;
  job.cfg = "host=Monitoring.US-East-1.amazonaws.com;port=8443";
  ASSERT_TRUE(CloudEndpointFor(job, "host", "port", "d", IsAwsHost, "CloudWatch", &ep, &why));
  EXPECT_EQ(ep.host, "monitoring.us-east-1.amazonaws.com");
  EXPECT_EQ(ep.port, 8443);
  job.cfg = "auth_host=evil.example";
  EXPECT_FALSE(CloudEndpointFor(job, "auth_host", "auth_port", "d", IsGoogleHost, "Google Cloud", &ep, &why));
  EXPECT_EQ(why,
            "Google Cloud: the endpoint evil.example is not one of the provider's; only the credential may name "
            "another");
  job.cloud_meta = R"({"auth_host":"127.0.0.1","auth_port":"9443"})";
  ASSERT_TRUE(CloudEndpointFor(job, "auth_host", "auth_port", "d", IsGoogleHost, "Google Cloud", &ep, &why));
  EXPECT_EQ(ep.host, "127.0.0.1");
  EXPECT_EQ(ep.port, 9443);
  job.cloud_meta = R"({"host":"a.example/evil"})";
  EXPECT_FALSE(CloudEndpointFor(job, "host", "port", "d", IsAwsHost, "CloudWatch", &ep, &why));
  EXPECT_EQ(why, "CloudWatch: the credential's host is not a host name or address");
  job.cloud_meta.clear();
  job.cfg = "port=0";
  EXPECT_FALSE(CloudEndpointFor(job, "host", "port", "d", IsAwsHost, "CloudWatch", &ep, &why));
  job.cfg.clear();
  ASSERT_TRUE(CloudEndpointFor(job, "host", "port", "d.example", IsAwsHost, "CloudWatch", &ep, &why));
  EXPECT_EQ(ep.host, "d.example");
  EXPECT_EQ(ep.port, 443);
  EXPECT_EQ(CloudWatchHostOf("eu-west-1"), "monitoring.eu-west-1.amazonaws.com");
  EXPECT_EQ(CloudWatchHostOf("cn-north-1"), "monitoring.cn-north-1.amazonaws.com.cn");
  EXPECT_EQ(CloudWatchHostOf("eu-west-1.evil.example/"), "");
  EXPECT_EQ(CloudWatchHostOf("EU-WEST-1"), "");
}

TEST(CloudAnswers, CloudWatchReadsTheLatestDatapointOfAnyOrder) {
  const std::string xml =
      "<GetMetricStatisticsResponse><GetMetricStatisticsResult><Datapoints>"
      "<member><Timestamp>2024-05-01T10:05:00Z</Timestamp><Average>2.5</Average><Unit>Percent</Unit></member>"
      "<member><Timestamp>2024-05-01T10:15:00Z</Timestamp><Average>7.25</Average><Unit>Percent</Unit></member>"
      "<member><Timestamp>2024-05-01T10:10:00Z</Timestamp><Average>4</Average><Maximum>9</Maximum></member>"
      "</Datapoints></GetMetricStatisticsResult></GetMetricStatisticsResponse>";
  double v = 0;
  ASSERT_TRUE(CloudWatchLatestDatapoint(xml, "Average", &v));
  EXPECT_EQ(v, 7.25);
  ASSERT_TRUE(CloudWatchLatestDatapoint(xml, "Maximum", &v));
  EXPECT_EQ(v, 9);
  EXPECT_FALSE(CloudWatchLatestDatapoint(xml, "Minimum", &v));
  EXPECT_FALSE(CloudWatchLatestDatapoint("<Datapoints></Datapoints>", "Average", &v));
  EXPECT_FALSE(CloudWatchLatestDatapoint("<member><Average>1", "Average", &v));
}

TEST(CloudAnswers, AzureTakesTheLatestPointCarryingTheAggregationAsWritten) {
  const std::string body = R"({"value":[{"timeseries":[{"data":[
      {"timeStamp":"2024-05-01T10:00:00Z","average":1.5},
      {"timeStamp":"2024-05-01T10:05:00Z","average":3.5,"maximum":8},
      {"timeStamp":"2024-05-01T10:10:00Z"},
      {"timeStamp":"2024-05-01T10:15:00Z","maximum":6}]}]}]})";
  double v = 0;
  ASSERT_TRUE(AzureLatestValue(body, "average", &v));
  EXPECT_EQ(v, 3.5);
  ASSERT_TRUE(AzureLatestValue(body, "maximum", &v));
  EXPECT_EQ(v, 6);
  EXPECT_FALSE(AzureLatestValue(body, "Average", &v));
  EXPECT_FALSE(AzureLatestValue(R"({"value":[]})", "average", &v));
}

std::string GcpSeries(int n, bool labelled) {
  std::string body = "{\"timeSeries\":[";
  for (int i = 0; i < n; ++i) {
    if (i) body += ",";
    body += "{\"metric\":{\"type\":\"compute.googleapis.com/instance/cpu/utilization\"},\"resource\":{\"type\":"
            "\"gce_instance\",\"labels\":{";
    if (labelled) body += "\"instance_id\":\"" + std::to_string(1000 + i) + "\",";
    body += "\"zone\":\"europe-west1-b\"}},\"points\":[{\"interval\":{\"endTime\":\"2024-05-01T10:00:00Z\"},"
            "\"value\":{\"doubleValue\":" + std::to_string(i) + ".5}},{\"value\":{\"doubleValue\":-1}}]}";
  }
  return body + "],\"unit\":\"10^2.%\"}";
}

TEST(CloudAnswers, GoogleGivesOneReadingPerSeriesUpTo512) {
  std::vector<nv_reading_t> out;
  GcpSeriesReadings(GcpSeries(600, true), &out);
  ASSERT_EQ(out.size(), 512u);
  EXPECT_EQ(out[0].instance, "1000");
  EXPECT_EQ(out[0].label, "1000");
  EXPECT_EQ(out[0].value, 0.5);
  EXPECT_EQ(out[511].instance, "1511");
  EXPECT_EQ(out[511].value, 511.5);
  out.clear();
  GcpSeriesReadings(GcpSeries(3, false), &out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[2].instance, "series2");
  out.clear();
  GcpSeriesReadings(R"({"timeSeries":[
      {"metric":{"type":"t"},"points":[{"value":{"int64Value":"42"}}]},
      {"metric":{"type":"t"},"points":[{"value":{"distributionValue":{"count":"3"}}}]},
      {"metric":{"type":"t"},"points":[{"value":{"boolValue":true}}]},
      {"metric":{"type":"t"},"resource":{"labels":{"instance_id":""}},"points":[{"value":{"int64Value":7}}]}]})",
                    &out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].instance, "series0");
  EXPECT_EQ(out[0].value, 42);
  EXPECT_EQ(out[1].instance, "series3");
  EXPECT_EQ(out[1].value, 7);
  out.clear();
  const std::string five = GcpSeries(5, true);
  const size_t second = five.find("{\"metric\"", 20);
  GcpSeriesReadings(five.substr(0, second + 40), &out);  // cut inside the second series
  EXPECT_EQ(out.size(), 1u);
}

TEST(JwtSigning, KeysPastedOnOneLineOrWithEscapesSignAlike) {
  const std::string& pem = CloudTestKeys::Get().privatePem;
  ASSERT_FALSE(pem.empty());
  std::string oneLine, escaped;
  for (char c : pem) {
    if (c != '\n') oneLine.push_back(c);
    escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  std::string a, b, c, why;
  ASSERT_TRUE(RsaSha256SignBase64Url(pem, "header.claims", &a, &why)) << why;
  ASSERT_TRUE(RsaSha256SignBase64Url(oneLine, "header.claims", &b, &why)) << why;
  ASSERT_TRUE(RsaSha256SignBase64Url(escaped, "header.claims", &c, &why)) << why;
  EXPECT_EQ(a.size(), 342u);  // 256 bytes without padding
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  EXPECT_EQ(a.find_first_of("+/="), std::string::npos);
}
