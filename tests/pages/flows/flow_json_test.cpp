// The coverage object, the receiver status and the application totals as
// golden texts, each of which node's JSON.parse must accept.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "pages/flows/flow_json.h"
#include "tests/telemetry/telemetry_test_support.h"

namespace {

// Every line must parse with JSON.parse; the answer names the ones that do
// not.
std::string JsonParseFailures(const std::vector<std::string>& texts) {
  teltest::TempFolder dir("flowjson");
  const std::string file = dir.path + "/texts";
  {
    std::ofstream out(file);
    for (const std::string& t : texts) out << t << "\n";
  }
  const std::string cmd = std::string(NV_NODE_PROGRAM) +
                          " -e 'const fs=require(\"fs\");let bad=\"\";for(const l of fs.readFileSync(process.argv[1],"
                          "\"utf8\").split(\"\\n\")){if(!l)continue;try{JSON.parse(l)}catch(e){bad+=l+\"\\n\"}}"
                          "process.stdout.write(bad)' '" + file + "' 2>&1";
  std::string text;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    if (pclose(p) != 0) text += "(node failed)";
  } else {
    text = "(node did not start)";
  }
  return text;
}

FlowCoverage Judged(int64_t from, int64_t to, int64_t pre, int64_t covered) {
  FlowCoverage c;
  FlowCoverageInit(&c);
  c.known = 1;
  c.from = from;
  c.to = to;
  c.history_since = from;
  c.pre_history_s = pre;
  c.covered_s = covered;
  return c;
}

FlowExporterEntry Exporter(const char* ip, int64_t packets, int64_t first, int64_t last, int64_t records) {
  FlowExporterEntry e;
  e.row.exporter_ip = ip;
  e.row.proto = "netflow";
  e.row.packets = packets;
  e.row.bytes = packets * 100;
  e.row.records = records;
  e.row.first_seen = first;
  e.row.last_seen = last;
  e.datagramsSinceOpen = packets;
  return e;
}

TEST(FlowJson, CoverageAndReceiverStatusGoldens) {
  std::vector<std::string> all;
  auto cover = [&all](const FlowCoverage& c, const char* word) {
    std::string out;
    FlowCoverageJson(&out, c, word);
    all.push_back(out);
    return out;
  };
  FlowCoverage notJudged;
  FlowCoverageInit(&notJudged);
  notJudged.from = 100;
  notJudged.to = 200;
  EXPECT_EQ("{\"known\":false,\"listener\":\"unknown\"}", cover(notJudged, nullptr));
  EXPECT_EQ("{\"known\":false,\"listener\":\"remote\"}", cover(notJudged, "remote"));

  FlowCoverage many = Judged(0, 100000, 0, 30000);
  for (int i = 0; i < 70; ++i) many.gaps.push_back({i * 1000, i * 1000 + 1000});
  const std::string seventy = cover(many, "bound");
  EXPECT_NE(std::string::npos, seventy.find("\"gaps\":[[0,1000],[1000,2000],"));
  EXPECT_NE(std::string::npos, seventy.find(",[63000,64000]],\"gaps_more\":6,\"paused_s\":0,\"listener\":\"bound\"}"))
      << seventy;
  EXPECT_EQ(std::string::npos, seventy.find("[64000,"));

  EXPECT_EQ("{\"known\":true,\"since\":500,\"until\":500,\"history_since\":500,\"pre_history_s\":0,\"covered_s\":0,"
            "\"pct\":0.0,\"judged_pct\":0.0,\"gaps\":[],\"gaps_more\":0,\"paused_s\":0,\"listener\":\"none\"}",
            cover(Judged(500, 500, 0, 0), "none"));
  EXPECT_EQ("{\"known\":true,\"since\":0,\"until\":600,\"history_since\":0,\"pre_history_s\":600,\"covered_s\":0,"
            "\"pct\":0.0,\"judged_pct\":-1.0,\"gaps\":[],\"gaps_more\":0,\"paused_s\":0,\"listener\":\"failed\"}",
            cover(Judged(0, 600, 600, 0), "failed"));
  FlowCoverage part = Judged(0, 800, 100, 525);
  part.gaps.push_back({300, 475});
  part.paused_s = 20;
  EXPECT_EQ("{\"known\":true,\"since\":0,\"until\":800,\"history_since\":0,\"pre_history_s\":100,\"covered_s\":525,"
            "\"pct\":65.6,\"judged_pct\":75.0,\"gaps\":[[300,475]],\"gaps_more\":0,\"paused_s\":20,\"listener\":"
            "\"a\\\"b\"}",
            cover(part, "a\"b"));

  auto status = [&all](const std::vector<FlowListenerState>& l, const std::vector<FlowExporterEntry>& e, int64_t now,
                       const FlowExporterDeviceMap* d) {
    std::string out;
    FlowReceiverStatusJson(&out, l, e, now, d);
    all.push_back(out);
    return out;
  };
  EXPECT_EQ("{\"ok\":true,\"now\":1000,\"listeners\":[],\"exporters\":[]}", status({}, {}, 1000, nullptr));
  const std::string live = status({}, {}, 0, nullptr);
  EXPECT_EQ(0u, live.find("{\"ok\":true,\"now\":1")) << "now 0 is the current time: " << live;

  FlowListenerState nf;
  nf.name = "netflow";
  nf.port = 2055;
  nf.bound = false;
  nf.time = 900;
  nf.detail = "bind failed on <any>:2055\tin use";
  FlowListenerState sf;
  sf.name = "sflow";
  sf.port = 6343;
  sf.bound = true;
  sf.time = 901;
  EXPECT_EQ("{\"ok\":true,\"now\":5000,\"listeners\":[{\"proto\":\"netflow\",\"port\":2055,\"bound\":false,"
            "\"since\":900,\"detail\":\"bind failed on \\u003cany>:2055\\u0009in use\"},{\"proto\":\"sflow\","
            "\"port\":6343,\"bound\":true,\"since\":901,\"detail\":\"\"}],\"exporters\":[]}",
            status({nf, sf}, {}, 5000, nullptr));

  // one packet: the 300 s floor, and silent 400 s after it
  const std::vector<FlowExporterEntry> exporters = {Exporter("192.0.2.1", 1, 4600, 4600, 0),
                                                    Exporter("192.0.2.2", 11, 3000, 4900, 40)};
  EXPECT_EQ("{\"ok\":true,\"now\":5000,\"listeners\":[],\"exporters\":[{\"exporter\":\"192.0.2.1\",\"proto\":"
            "\"netflow\",\"packets\":1,\"bytes\":100,\"records\":0,\"no_record\":0,\"unrecognized\":0,"
            "\"no_template\":0,\"first_seen\":4600,\"last_seen\":4600,\"run_packets\":1,\"silent_after_s\":300,\"silent_s\":400,"
            "\"status\":\"silent\"},{\"exporter\":\"192.0.2.2\",\"proto\":\"netflow\",\"packets\":11,\"bytes\":1100,"
            "\"records\":40,\"no_record\":0,\"unrecognized\":0,\"no_template\":0,\"first_seen\":3000,\"last_seen\":4900,"
            "\"run_packets\":11,\"silent_after_s\":950,\"silent_s\":0,\"status\":\"receiving\"}]}",
            status({}, exporters, 5000, nullptr));
  EXPECT_EQ(300, ExporterSilentAfter(exporters[0]));
  // counters read back from a damaged flows.db: no overflow, the gap at its
  // largest
  const FlowExporterEntry wild = Exporter("192.0.2.3", 3, INT64_MIN, INT64_MAX, 0);
  EXPECT_EQ(INT64_MAX, ExporterSilentAfter(wild));
  const std::string wildText = status({}, {wild}, 5000, nullptr);
  EXPECT_NE(std::string::npos,
            wildText.find("\"silent_after_s\":9223372036854775807,\"silent_s\":0,\"status\":\"awaiting\""))
      << wildText;

  const FlowExporterDeviceMap devices = {{"192.0.2.2", {42, "edge <1>"}}, {"192.0.2.9", {7, "other"}},
                                         {"192.0.2.1", {0, "not a device"}}};
  const std::string mapped = status({}, exporters, 5000, &devices);
  EXPECT_NE(std::string::npos, mapped.find("\"status\":\"silent\",\"did\":0,\"device\":\"\"}")) << mapped;
  EXPECT_NE(std::string::npos, mapped.find("\"status\":\"receiving\",\"did\":42,\"device\":\"edge \\u003c1>\"}"))
      << mapped;
  const FlowExporterDeviceMap elsewhere = {{"192.0.2.9", {7, "other"}}};
  EXPECT_NE(std::string::npos,
            status({}, {exporters[1]}, 5000, &elsewhere).find("\"status\":\"receiving\",\"did\":0,\"device\":\"\"}"));

  std::vector<FlowAppTotalRow> apps(2);
  apps[0].app = "HTTPS";
  apps[0].port = 443;
  apps[0].proto = 6;
  apps[0].cls = 1;
  apps[0].bytes = 5000;
  apps[0].packets = 50;
  apps[0].minutes = 3;
  apps[1].app = "other \"small\"";
  apps[1].cls = 4;
  apps[1].bytes = 70;
  apps[1].packets = 2;
  apps[1].minutes = 4;
  const std::string appsJson = FlowAppsJson(true, apps, 1200, false);
  EXPECT_EQ(",\"apps\":{\"state\":\"ok\",\"since\":1200,\"rows\":[{\"app\":\"HTTPS\",\"proto\":6,\"port\":443,"
            "\"cls\":1,\"bytes\":5000,\"packets\":50},{\"app\":\"other \\\"small\\\"\",\"proto\":0,\"port\":0,"
            "\"cls\":4,\"bytes\":70,\"packets\":2}],\"bytes\":5070,\"over_minutes\":4,\"summaries\":false}",
            appsJson);
  EXPECT_EQ(",\"apps\":{\"state\":\"unavailable\"}", FlowAppsJson(false, apps, 1200, true));
  all.push_back("{" + appsJson.substr(1) + "}");
  all.push_back("{\"a\":1" + FlowAppsJson(true, {}, 0, true) + "}");

  struct Escape {
    std::string in, want;
  };
  const Escape escapes[] = {
      {"a\\b\"c", "a\\\\b\\\"c"},
      {"\n\r\t\x01\x1f", "\\n\\r\\u0009\\u0001\\u001f"},
      {"</script>", "\\u003c/script>"},
      {"\xc3\xa9\xff\x7f", "\xc3\xa9\xff\x7f"},
      {std::string("a\0b", 3), "a\\u0000b"},
  };
  for (const Escape& e : escapes) EXPECT_EQ(e.want, FlowJsonEscape(e.in)) << e.in;

  EXPECT_EQ("", JsonParseFailures(all));
}

}  // namespace
