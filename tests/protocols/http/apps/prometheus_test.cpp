// The exposition parser and series choice as tables over scripted bodies,
// and the "prometheus" collector against a real node exporter on loopback
// and a scripted server.
#include <gtest/gtest.h>

#include <cmath>

#include "protocols/http/apps/prom_text.h"
#include "protocols/http/apps/web_app_collectors.h"
#include "tests/collectors/net/collect_outcome.h"
#include "tests/protocols/http/test_peers.h"
#include "tests/service/netns_fixture.h"

namespace {

const char kBody[] =
    "# HELP requests_total x\n# TYPE requests_total counter\n"
    "requests_total{code=\"200\",method=\"get\"} 10\r\n"
    "requests_total{code=\"500\", method=\"get\",} 2 1700000000000\n"
    "  node_load1 0.42\n"
    "nan_series NaN\ninf_series +Inf\nninf_series -inf\nsci_series 1e3\n"
    "quoted{path=\"a\\\"b\",nl=\"x\\ny\",bs=\"c\\\\d\",o=\"\\q\"} 5\n"
    "broken{code=\"500} 99\nbroken{code=\"1\"} 1\n"
    "novalue\nbad_value 12abc\n{x=\"1\"} 3\n"
    "ns:rule:sum 4\nempty_labels{} 6\n";

TEST(PromText, ParsesEverySeriesLine) {
  std::vector<PromSample> s;
  ASSERT_EQ(ParsePromText(kBody, &s), 11u);
  EXPECT_EQ(s[0].name, "requests_total");
  EXPECT_EQ(s[0].labels, (std::map<std::string, std::string>{{"code", "200"}, {"method", "get"}}));
  EXPECT_EQ(s[1].value, 2);
  EXPECT_TRUE(std::isnan(s[3].value));
  EXPECT_EQ(s[7].labels.at("path"), "a\"b");
  EXPECT_EQ(s[7].labels.at("nl"), "x\ny");
  EXPECT_EQ(s[7].labels.at("bs"), "c\\d");
  EXPECT_EQ(s[7].labels.at("o"), "q");
  EXPECT_EQ(s[8].name, "broken");
  EXPECT_EQ(s[9].name, "ns:rule:sum");
}

TEST(PromText, SelectsOneSeries) {
  struct Case {
    const char* metric;
    const char* labels;
    bool ok;
    double value;
  } cases[] = {
      {"node_load1", "", true, 0.42},
      {"requests_total", "code=500", true, 2},
      {"requests_total", "", false, 0},
      {"requests_total", "code=\"500\"", false, 0},
      {"requests_total", "code=500, method=get", true, 2},
      {"requests_total", " code =200,method=get", true, 10},
      {"requests_total", "code=500,method= get", false, 0},
      {"requests_total", "code=404", false, 0},
      {"requests_total", "nothing,=x,code=200", true, 10},
      {"Requests_total", "code=500", false, 0},
      {"inf_series", "", true, INFINITY},
      {"ninf_series", "", true, -INFINITY},
      {"sci_series", "", true, 1000},
      {"quoted", "path=a\"b", true, 5},
      {"broken", "", true, 1},
      {"bad_value", "", false, 0},
      {"empty_labels", "", true, 6},
      {"absent", "", false, 0},
  };
  std::vector<PromSample> s;
  ParsePromText(kBody, &s);
  for (const Case& c : cases) {
    const PromLabelFilter filter = ParseLabelFilter(c.labels);
    double v = -1, w = -1;
    EXPECT_EQ(SelectUniqueSample(s, c.metric, filter, &v), c.ok) << c.metric << " " << c.labels;
    EXPECT_EQ(SelectUniqueSampleInText(kBody, c.metric, filter, &w), c.ok) << c.metric << " " << c.labels;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.metric;
      EXPECT_EQ(w, c.value) << c.metric;
    }
  }
  double v = 0;
  EXPECT_TRUE(SelectUniqueSampleInText(kBody, "nan_series", {}, &v));
  EXPECT_TRUE(std::isnan(v));
  EXPECT_TRUE(EqualsNoCase("NaN", "nan"));
  EXPECT_FALSE(EqualsNoCase("NaN", "na"));
}

class PrometheusCollectorTest : public ::testing::Test {
 protected:
  static CollectOutcome Run(int port, const std::string& cfg) {
    return CollectAtLoopbackPort(CollectPrometheus, "prometheus", port, cfg, 3000);
  }
};

TEST_F(PrometheusCollectorTest, NodeExporter) {
  if (!NginxRequired() && system("command -v prometheus-node-exporter >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "prometheus-node-exporter is not installed";
  CChild exporter;
  const int port = FreeLocalPort();
  ASSERT_TRUE(exporter.Start({"prometheus-node-exporter", "--web.listen-address=127.0.0.1:" + std::to_string(port),
                              "--collector.disable-defaults", "--collector.loadavg"}));
  ASSERT_TRUE(WaitForPort(port));
  CollectOutcome o = Run(port, "metric=node_load1");
  EXPECT_EQ(o.rc, 0) << o.note;
  EXPECT_GE(o.value, 0);
  o = Run(port, "metric=node_load1;labels=job=none");
  EXPECT_EQ(o.rc, -1);
  EXPECT_NE(o.note.find("node_load1"), std::string::npos) << o.note;
  o = Run(port, "metric=node_load1;path=/absent");
  EXPECT_EQ(o.rc, -1);
}

TEST_F(PrometheusCollectorTest, ScriptedAnswers) {
  std::vector<std::string> answer;
  CScriptedServer peer([&](const std::string&) { return answer; });
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n";
  struct Case {
    std::vector<std::string> answer;
    const char* cfg;
    int rc;
    double value;
  } cases[] = {
      {{head + "node_load1 0.42\n"}, "metric=node_load1", 0, 0.42},
      {{head + "x{code=\"200\"} 10\nx{code=\"500\"} 2\n"}, "metric=x;labels=code=500", 0, 2},
      {{head + "x{code=\"200\"} 10\nx{code=\"500\"} 2\n"}, "metric=x", -1, 0},
      {{head + "x NaN\n"}, "metric=x", -1, 0},
      {{head + "x +Inf\n"}, "metric=x", 0, INFINITY},
      {{head + "x 12 1700000000\n"}, "metric=x", 0, 12},
      {{"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"}, "metric=x", -1, 0},
      {{"HTTP/1.1 404 Not Found\r\n\r\nx 1\n"}, "metric=x", 0, 1},
      {{head + "x", " 0.", "5\ny 1\n"}, "metric=x", 0, 0.5},
      {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nnode_load", "\r\n3\r\n1 0\r\n3\r\n.75\r\n0\r\n\r\n"},
       "metric=node_load1",
       0,
       0.75},
      {{head + "x 1\n"}, "", -1, 0},
  };
  for (const Case& c : cases) {
    answer = c.answer;
    CollectOutcome o = Run(peer.port, c.cfg);
    EXPECT_EQ(o.rc, c.rc) << c.cfg << " " << c.answer[0] << " " << o.note;
    if (c.rc == 0) {
      EXPECT_EQ(o.value, c.value) << c.cfg;
    } else {
      EXPECT_FALSE(o.note.empty());
    }
  }
  const std::string r = peer.Requests().front();
  EXPECT_EQ(r,
            "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Norvane/1.0\r\nAccept: text/plain\r\n"
            "Connection: close\r\n\r\n");
  // A host or path that would change the request sends nothing.
  const int before = peer.Count();
  EXPECT_EQ(Run(peer.port, "metric=x;path=/a b").rc, -1);
  EXPECT_EQ(Run(peer.port, "metric=x;host=a\tb").rc, -1);
  EXPECT_EQ(peer.Count(), before);
}

TEST_F(PrometheusCollectorTest, AnswerCutAtTheCapNeverReportsTheCutLine) {
  // The cut falls inside the value of the last series, 12345 read as 12.
  const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  std::string body;
  while (body.size() < 4194304 - head.size() - 40) body += "pad_series 1\n";
  body.resize(4194304 - head.size() - 8, '#');
  body += "\nlast 12";  // ends exactly at the cap
  const std::string answer = head + body + "345\n";
  ASSERT_EQ(head.size() + body.size(), 4194304u);
  CScriptedServer peer([&](const std::string&) { return std::vector<std::string>{answer}; });
  CollectOutcome o = Run(peer.port, "metric=last");
  EXPECT_EQ(o.rc, -1) << o.value;
  o = Run(peer.port, "metric=pad_series");
  EXPECT_EQ(o.rc, -1);  // many series of that name
}

TEST(PrometheusPorts, TlsChoiceOnStandardPorts) {
  std::string why;
  const bool ran = RunInPrivateNetns(
      "",
      [] {
        auto ok = [](const std::string&) { return std::vector<std::string>{"HTTP/1.1 200 OK\r\n\r\nup 1\n"}; };
        CScriptedServer on9100(ok, 9100), on443(ok, 443);
        auto run = [](const std::string& cfg) {
          return CollectWithNote(CollectPrometheus, NetJob("prometheus", "127.0.0.1", cfg), 3000).rc;
        };
        EXPECT_EQ(run("tls=yes;metric=up"), 0);  // plain HTTP on 9100
        EXPECT_EQ(run("metric=up"), 0);
        EXPECT_EQ(on9100.Count(), 2);
        EXPECT_EQ(run("tls=true;metric=up"), -1);  // HTTPS on 443: a TLS hello
        EXPECT_EQ(run("tls=1;metric=up"), -1);
        ASSERT_EQ(on443.Count(), 2);
        EXPECT_EQ(on443.Requests()[0][0], '\x16');
        EXPECT_EQ(on443.Requests()[1][0], '\x16');
      },
      &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

}  // namespace
