// The flow figure APIs on a real console server over SQLite and MariaDB, on
// a flow store filled as the listeners and the probe gateway fill it: this
// server's minute rows, probe 3's summaries and its forwarded minute rows.
// The probe selectors and their merges, the talker's 30 conversations, the
// country members, DSCP with applications, interfaces named after the
// inventory, the receiver with the probes' health texts read back as JSON,
// the sites, and the answers without a store. Every answer is read back by
// node's JSON.parse.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "flows/flow_store.h"
#include "pages/flows/flow_device_joins.h"
#include "pages/flows/flow_figure_args.h"
#include "pages/flows/flow_health_json.h"
#include "pages/flows/flows_controller.h"
#include "pages/flows/flows_routes.h"
#include "telemetry/flow_record.h"
#include "tests/pages/console_pages_fixture.h"

namespace {

using pagestest::ConsolePages;

// 1 when node reads the text as JSON.
bool ParsesAsJson(const std::string& text, const std::string& dir) {
  const std::string file = dir + "/answer.json";
  std::ofstream(file, std::ios::binary) << text;
  const std::string command =
      "/usr/bin/node -e 'JSON.parse(require(\"fs\").readFileSync(process.argv[1], \"utf8\"))' '" + file + "'";
  return system(command.c_str()) == 0;
}

class FlowFigures : public ConsolePages {
 protected:
  void SetUp() override {
    ConsolePages::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    now_ = time(nullptr);
    flows_.SetDatabaseSource([](void* c) { return static_cast<FlowFigures*>(c)->Db().Db(); }, this);
    flows_.SetClock([] { return gNow; });
    gNow = now_;
    size_t n = 0;
    const nv_flows_route_t* r = FlowsRoutes(&n);
    for (size_t i = 0; i < n; ++i) server_->AddHandler(r[i].uri, &flows_, FlowsRouteAccess(r[i]));
    dir_ = (Db().Dir() / "flows").string();
    std::filesystem::create_directories(dir_);
    ASSERT_EQ(0, store_.Open(dir_ + "/flows.db"));
    cookie_ = SignIn("junior");
  }
  void TearDown() override {
    if (server_) server_->Stop();
    store_.Close();
    ConsolePages::TearDown();
  }
  void Add(const std::string& exporter, const std::string& src, const std::string& dst, uint64_t bytes,
           int64_t ago, int64_t probe = 0, uint8_t tos = 0, uint16_t port = 443, uint32_t outIf = 2) {
    FlowRecord r;
    r.exporter_ip = exporter;
    r.src = src;
    r.dst = dst;
    r.proto = 6;
    r.dst_port = port;
    r.tos = tos;
    r.in_if = 1;
    r.out_if = outIf;
    r.bytes = bytes;
    r.packets = bytes / 100 + 1;
    r.ts_unix = now_ - ago;
    store_.AddRecord(r, probe);
  }
  static FlowSummaryRow Summary(int kind, const std::string& exporter, const std::string& a, const std::string& b,
                                int64_t bytes) {
    FlowSummaryRow s;
    s.kind = kind;
    s.exporter_ip = exporter;
    s.a = a;
    s.b = b;
    s.proto = 6;
    s.dst_port = 443;
    s.if_index = 1;
    s.bytes = bytes;
    s.packets = bytes / 100;
    s.out_bytes = bytes / 2;
    return s;
  }
  // The answer's body, checked to be JSON.
  std::string Answer(const std::string& target) {
    const nv_http_reply_t r = Get(target, cookie_);
    EXPECT_EQ(200, r.status) << target << " " << r.body.substr(0, 200);
    EXPECT_TRUE(ParsesAsJson(r.body, dir_)) << target << " " << r.body.substr(0, 400);
    return r.body;
  }
  // The fixture: this server's talkers and probe 3's summaries and
  // forwarded rows, 192.0.2.7 in both of probe 3's sources.
  void Fill() {
    for (int i = 0; i < 8; ++i) Add("127.0.0.1", "10.1.0." + std::to_string(i), "10.2.0.1", 1000 * (i + 1), 600);
    Add("127.0.0.1", "10.1.0.9", "10.2.0.1", 500, 600, 0, 46 << 2);
    Add("127.0.0.1", "192.0.2.7", "10.9.0.1", 700, 600, 3);
    Add("127.0.0.1", "192.0.2.50", "10.9.0.1", 40000, 600, 3);
    ASSERT_GT(store_.Flush(now_), 0);
    ASSERT_GT(store_.StoreProbeSummary(3, now_ - 900, 300,
                                       {Summary(1, "10.30.0.1", "192.0.2.7", "", 300),
                                        Summary(1, "10.30.0.1", "192.0.2.8", "", 200),
                                        Summary(2, "10.30.0.1", "192.0.2.7", "10.9.0.1", 300),
                                        Summary(3, "10.30.0.1", "", "", 300), Summary(4, "10.30.0.1", "", "", 300)}),
              0);
  }

  static int64_t gNow;
  int64_t now_ = 0;
  std::string dir_;
  std::string cookie_;
  FlowStore store_;
  CWGUIModelViewControllerNV_Flows flows_{nullptr};
};

int64_t FlowFigures::gNow = 0;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_P(FlowFigures, WithoutAStoreTheFiguresSaySoAndTheStatusIsStillSent) {
  for (const char* uri : {"/api/flows/talkers", "/api/flows/conversations", "/api/flows/talker?addr=10.0.0.1",
                          "/api/flows/dscp", "/api/flows/ifaces"}) {
    EXPECT_EQ("{\"ok\":false,\"error\":\"flow store not available\"}", Answer(uri)) << uri;
  }
  const std::string receiver = Answer("/api/flows/receiver");
  EXPECT_EQ(0u, receiver.find("{\"ok\":true,\"now\":"));
  EXPECT_NE(std::string::npos, receiver.find("\"listeners\":[]"));
  EXPECT_NE(std::string::npos, receiver.find("\"exporters_over_cap\":0,\"exporters_max\":256,"
                                             "\"exporters_over_cap_max\":1024,\"utc_offsets\":"));
  EXPECT_EQ("{\"ok\":true,\"local_flow\":false,\"sites\":[]}", Answer("/api/flows/sites"));
}

TEST_P(FlowFigures, TheProbeSelectorsReadAndMergeTheirSources) {
  ASSERT_NO_FATAL_FAILURE(Fill());
  flows_.SetFlowStore(&store_);
  const std::string own = Answer("/api/flows/talkers?since=0");
  EXPECT_NE(std::string::npos, own.find("\"talkers\":[{\"addr\":\"10.1.0.7\",\"bytes\":8000,"));
  EXPECT_EQ(std::string::npos, own.find("192.0.2.")) << own;  // probe 3's rows are not this site's
  EXPECT_NE(std::string::npos, own.find("\"coverage\":{"));
  EXPECT_NE(std::string::npos, own.find("\"geo\":{"));
  EXPECT_EQ(std::string::npos, own.find("\"countries\""));
  EXPECT_NE(std::string::npos, own.find("\"cc\":\"private\""));
  // probe 3: its summaries with its forwarded rows, 192.0.2.7 once
  const std::string three = Answer("/api/flows/talkers?since=0&pbid=3");
  EXPECT_NE(std::string::npos, three.find("{\"addr\":\"192.0.2.50\",\"bytes\":40000,")) << three;
  EXPECT_NE(std::string::npos, three.find("{\"addr\":\"192.0.2.7\",\"bytes\":1000,")) << three;
  EXPECT_EQ(1u, Count(three, "\"192.0.2.7\"")) << three;
  EXPECT_EQ(std::string::npos, three.find("10.1.0.")) << three;
  // every site, cut to the limit after the merge
  const std::string all = Answer("/api/flows/talkers?since=0&pbid=-1&limit=5");
  EXPECT_EQ(5u, Count(all, "{\"addr\":")) << all;
  EXPECT_EQ(0u, all.find("{\"ok\":true,\"now\":")) << all;
  EXPECT_NE(std::string::npos, all.find("\"talkers\":[{\"addr\":\"192.0.2.50\",\"bytes\":40000,")) << all;
  for (const char* limit : {"0", "-5"})
    EXPECT_EQ(12u, Count(Answer(std::string("/api/flows/talkers?since=0&pbid=-1&limit=") + limit), "{\"addr\":"));
  // a window before 0 is the whole history
  const std::string lowest = Answer("/api/flows/talkers?since=-9223372036854775808");
  const std::string zero = Answer("/api/flows/talkers?since=0");
  EXPECT_EQ(zero.substr(zero.find("\"talkers\"")), lowest.substr(lowest.find("\"talkers\"")));
  EXPECT_EQ(lowest, Answer("/api/flows/talkers?since=abc"));

  // countries: numeric complete bytes for this site, null for a probe
  const std::string countries = Answer("/api/flows/talkers?since=0&countries=1");
  EXPECT_NE(std::string::npos, countries.find("\"countries\":{")) << countries;
  EXPECT_NE(std::string::npos, countries.find("\"complete_bytes\":36500")) << countries;
  EXPECT_NE(std::string::npos, Answer("/api/flows/talkers?since=0&countries=1&pbid=2").find("\"complete_bytes\":null"));
  for (const char* off : {"0", "x"}) {
    const std::string plain = Answer(std::string("/api/flows/talkers?since=0&countries=") + off);
    EXPECT_EQ(std::string::npos, plain.find("\"countries\""));
    EXPECT_NE(std::string::npos, plain.find("\"geo\":{"));
  }

  const std::string conversations = Answer("/api/flows/conversations?since=0&pbid=3");
  EXPECT_EQ(std::string::npos, conversations.find("coverage"));
  EXPECT_NE(std::string::npos, conversations.find("{\"src\":\"192.0.2.50\",\"dst\":\"10.9.0.1\",\"proto\":6,"
                                                  "\"dst_port\":443,\"dscp\":0,\"bytes\":40000,"))
      << conversations;
  EXPECT_NE(std::string::npos, conversations.find("{\"src\":\"192.0.2.7\",\"dst\":\"10.9.0.1\",\"proto\":6,"
                                                  "\"dst_port\":443,\"dscp\":0,\"bytes\":1000,"))
      << conversations;
}

TEST_P(FlowFigures, OneTalkerKeepsItsThirtyLargestConversations) {
  for (int i = 0; i < 20; ++i) Add("127.0.0.1", "10.5.0.1", "10.6.0." + std::to_string(i), 100 + i, 600, 0, 0, 80);
  for (int i = 0; i < 20; ++i) Add("127.0.0.1", "10.5.0.1", "10.7.0." + std::to_string(i), 1000 + i, 600, 3, 0, 80);
  ASSERT_GT(store_.Flush(now_), 0);
  flows_.SetFlowStore(&store_);
  EXPECT_EQ("{\"ok\":false,\"error\":\"bad_args\"}", Answer("/api/flows/talker"));
  const std::string talker = Answer("/api/flows/talker?addr=10.5.0.1&since=0&pbid=-1");
  EXPECT_EQ(30u, Count(talker, "{\"src\":")) << talker;
  EXPECT_EQ(30u, Count(talker, "\"src_cc\":\"private\",\"dst_cc\":\"private\""));
  EXPECT_EQ(std::string::npos, talker.find("\"dst\":\"10.6.0.9\"")) << talker;  // the smallest ten are cut
  EXPECT_NE(std::string::npos, talker.find("\"dst\":\"10.6.0.10\""));
  EXPECT_NE(std::string::npos, talker.find("\"addr\":\"10.5.0.1\",\"series\":[{\"ts\":"));
  EXPECT_NE(std::string::npos, talker.find("\"geo\":{"));
}

// With every exporter a talker seen by several is summed over them: the
// answer says over how many and gives the busiest one's figure; one exporter
// picked sums nothing. An address's conversations past the list and below
// each minute's top-N are counted in bytes.
TEST_P(FlowFigures, SummedTalkersAndTheConversationsBeyondTheList) {
  store_.SetTopTalkersPerMinute(4);
  Add("127.0.0.1", "10.8.0.1", "10.9.0.1", 4100, 600);
  Add("127.0.0.2", "10.8.0.1", "10.9.0.1", 5000, 600);
  Add("127.0.0.3", "10.8.0.1", "10.9.0.1", 4200, 600);
  for (int bytes : {1000, 2000, 3000, 6000, 7000})
    Add("127.0.0.1", "10.8.0.2", "10.9.1." + std::to_string(bytes / 1000), static_cast<uint64_t>(bytes), 600);
  ASSERT_GT(store_.Flush(now_), 0);
  flows_.SetFlowStore(&store_);
  const std::string all = Answer("/api/flows/talkers?since=0");
  EXPECT_NE(std::string::npos, all.find("{\"addr\":\"10.8.0.1\",\"bytes\":13300,")) << all;
  EXPECT_NE(std::string::npos, all.find("\"exporters\":3,\"busiest\":{\"exporter\":\"127.0.0.2\",\"bytes\":5000,\"packets\":51}"))
      << all;
  EXPECT_NE(std::string::npos, all.find("\"exporters_summed\":true"));
  const std::string one = Answer("/api/flows/talkers?since=0&exporter=127.0.0.2");
  EXPECT_EQ(std::string::npos, one.find("\"exporters\":")) << one;
  EXPECT_EQ(std::string::npos, one.find("exporters_summed"));
  // 10.8.0.2 sent 19,000 bytes in five conversations; the minute's four biggest kept two of them
  const std::string talker = Answer("/api/flows/talker?addr=10.8.0.2&since=0");
  EXPECT_EQ(2u, Count(talker, "{\"src\":\"10.8.0.2\"")) << talker;
  EXPECT_NE(std::string::npos,
            talker.find("\"beyond_list\":{\"conversations\":0,\"bytes\":0,\"sent_below_cap\":6000,\"topn\":4}"))
      << talker;
}

TEST_P(FlowFigures, DscpInterfacesReceiverAndSites) {
  ASSERT_NO_FATAL_FAILURE(Fill());
  flows_.SetFlowStore(&store_);
  flows_.SetListenerPorts(2055, 0, "", 0);
  const std::string dscp = Answer("/api/flows/dscp?since=0&apps=1");
  EXPECT_NE(std::string::npos, dscp.find("\"classes\":[{\"dscp\":0,\"bytes\":36000,")) << dscp;
  EXPECT_NE(std::string::npos, dscp.find("{\"dscp\":46,\"bytes\":500,")) << dscp;
  EXPECT_NE(std::string::npos, dscp.find("\"coverage\":{"));
  EXPECT_NE(std::string::npos, dscp.find("\"apps\":{"));
  EXPECT_EQ(std::string::npos, dscp.find("utc_offsets"));
  EXPECT_EQ(std::string::npos, Answer("/api/flows/dscp?since=0&apps=1&pbid=0").find("\"summaries\":true"));
  EXPECT_NE(std::string::npos, Answer("/api/flows/dscp?since=0&apps=1&pbid=-1").find("\"summaries\":true"));

  // interfaces: the exporter a device has carries its names
  Db().Run("INSERT INTO nrvn_s_device (did, guid, display_name, primary_address, status, is_monitored, is_custom) "
           "VALUES (9, 'g9', 'edge \"1\"', '127.0.0.1', 'up', 1, 0)");
  Db().Run("INSERT INTO nrvn_s_device_interface (ifid, did, if_index, ifname, if_alias, speed_bps) VALUES (90, 9, 2, "
           "'eth2', 'wan', 1000000)");
  const std::string ifaces = Answer("/api/flows/ifaces?since=0&pbid=-1");
  EXPECT_NE(std::string::npos, ifaces.find("\"exporter\":\"127.0.0.1\",\"if\":2,")) << ifaces;
  EXPECT_NE(std::string::npos, ifaces.find("\"did\":9,\"device\":\"edge \\\"1\\\"\",\"name\":\"eth2\",\"alias\":"
                                           "\"wan\",\"speed\":1000000}"))
      << ifaces;
  EXPECT_NE(std::string::npos, ifaces.find("\"exporter\":\"10.30.0.1\",\"if\":1,")) << ifaces;
  EXPECT_NE(std::string::npos, ifaces.find("\"did\":0,\"device\":\"\",\"name\":\"\",\"alias\":\"\",\"speed\":0}"));
  EXPECT_EQ(std::string::npos, ifaces.find("join_failed"));

  // the receiver: a probe's health text is read back as one object
  for (const char* sql :
       {"INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status, last_health, flow_enable) VALUES (3, 'p3', "
        "'site <3>', 0, 'connected', '{\"a\":1},\"exporter_cfg\":{}', 1)",
        "INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status, last_health) VALUES (4, 'p4', 'site 4', 0, "
        "'connected', 'not json')",
        "INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status, last_health) VALUES (5, 'p5', 'site 5', 0, "
        "'offline', ' {\"cpu\" : 12.5, \"flow\":{\"on\":true,\"tags\":[\"a\xC3\xA9\",null]}} ')",
        "INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status) VALUES (6, 'p6', 'gone', 0, 'disabled')"}) {
    Db().Run(sql);
  }
  const std::string receiver = Answer("/api/flows/receiver");
  EXPECT_NE(std::string::npos, receiver.find("{\"pbid\":3,\"name\":\"site <3>\",\"status\":\"connected\","
                                             "\"health\":{}}"))
      << receiver;
  EXPECT_NE(std::string::npos, receiver.find("{\"pbid\":4,\"name\":\"site 4\",\"status\":\"connected\",\"health\":{}}"));
  EXPECT_NE(std::string::npos,
            receiver.find("\"health\":{\"cpu\":12.5,\"flow\":{\"on\":true,\"tags\":[\"a\xC3\xA9\",null]}}}"))
      << receiver;
  EXPECT_EQ(std::string::npos, receiver.find("\"gone\""));
  EXPECT_EQ(1u, Count(receiver, "\"exporter_cfg\":"));
  EXPECT_NE(std::string::npos, receiver.find(",\"exporters_max\":256,\"exporters_over_cap_max\":1024,\"utc_offsets\":"));

  // sites: summaries only (3), forwarded rows only (7), silent for 8 days (5)
  Db().Run("INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status) VALUES (7, 'p7', 'site 7', 0, 'connected')");
  Add("127.0.0.1", "10.77.0.1", "10.9.0.1", 100, 600, 7);
  ASSERT_GT(store_.Flush(now_), 0);
  ASSERT_GT(store_.StoreProbeSummary(5, now_ - 8 * 86400, 300, {Summary(1, "10.50.0.1", "192.0.2.5", "", 9)}), 0);
  const std::string sites = Answer("/api/flows/sites");
  EXPECT_EQ("{\"ok\":true,\"local_flow\":true,\"sites\":[{\"pbid\":3,\"name\":\"site <3>\",\"status\":\"connected\","
            "\"flow\":true,\"has_data\":true},{\"pbid\":4,\"name\":\"site 4\",\"status\":\"connected\",\"flow\":false,"
            "\"has_data\":false},{\"pbid\":5,\"name\":\"site 5\",\"status\":\"offline\",\"flow\":false,\"has_data\":"
            "false},{\"pbid\":7,\"name\":\"site 7\",\"status\":\"connected\",\"flow\":false,\"has_data\":true}]}",
            sites);
  flows_.SetListenerPorts(0, 0, "", 0);
  EXPECT_EQ(0u, Answer("/api/flows/sites").find("{\"ok\":true,\"local_flow\":false,"));
}

TEST_P(FlowFigures, DscpAndInterfacesReachIntoTheHourlyHistory) {
  const int64_t hour = now_ / 3600 * 3600;
  store_.SetHourlyDays(90);
  Add("127.0.0.1", "10.1.0.1", "10.2.0.1", 5000, now_ - (hour - 7200 + 600), 0, 10 << 2, 443, 5);
  Add("127.0.0.1", "10.1.0.2", "10.2.0.1", 700, 600, 0, 0, 443, 6);
  ASSERT_GT(store_.Flush(now_), 0);
  std::string error;
  ASSERT_GE(store_.RollupRange(hour - 3 * 3600, hour - 3600, now_, nullptr, 10, &error), 1) << error;
  store_.RaiseMinuteFloor(hour - 3600);
  ASSERT_EQ(hour - 3600, store_.MinuteFloor());
  ASSERT_GT(store_.HourlyHistoryStart(), 0);
  flows_.SetFlowStore(&store_);
  const std::string since = std::to_string(hour - 3 * 3600);
  const std::string dscp = Answer("/api/flows/dscp?since=" + since);
  EXPECT_NE(std::string::npos, dscp.find("\"classes\":[{\"dscp\":10,\"bytes\":5000,")) << dscp;
  EXPECT_NE(std::string::npos, dscp.find("{\"dscp\":0,\"bytes\":700,")) << dscp;
  // the hour point first, then the minute points
  const std::string ifaces = Answer("/api/flows/ifaces?since=" + since);
  const size_t hourPoint = ifaces.find("{\"ts\":" + std::to_string(hour - 7200) + ",\"exporter\":\"127.0.0.1\",\"if\":5,");
  const size_t minutePoint = ifaces.find("\"exporter\":\"127.0.0.1\",\"if\":6,");
  ASSERT_NE(std::string::npos, hourPoint) << ifaces;
  ASSERT_NE(std::string::npos, minutePoint) << ifaces;
  EXPECT_LT(hourPoint, minutePoint);
  // a join that fails keeps the points and says so
  SetFlowDeviceNamesReadForTest([](CDBU*, const std::vector<int64_t>&, std::map<int64_t, std::string>*) { return -1; });
  Db().Run("INSERT INTO nrvn_s_device (did, guid, display_name, primary_address, status, is_monitored, is_custom) "
           "VALUES (9, 'g9', 'edge', '127.0.0.1', 'up', 1, 0)");
  const std::string failed = Answer("/api/flows/ifaces?since=" + since);
  SetFlowDeviceNamesReadForTest(nullptr);
  EXPECT_NE(std::string::npos, failed.find("],\"join_failed\":true,\"coverage\":")) << failed;
  EXPECT_EQ(std::string::npos, failed.find("\"did\":"));
  // without a database the points carry only their five members
  flows_.SetDatabaseSource([](void*) -> CDBU* { return nullptr; }, nullptr);
  const std::string bare = Answer("/api/flows/ifaces?since=" + since);
  EXPECT_NE(std::string::npos, bare.find("\"if\":6,\"in\":")) << bare;
  EXPECT_EQ(std::string::npos, bare.find("\"did\":"));
  EXPECT_EQ(std::string::npos, bare.find("join_failed"));
}

TEST_P(FlowFigures, AFailingFigureConnectionIsAFailedQuery) {
  FlowStore broken;
  const std::string empty = dir_ + "/empty.db";
  // an SQLite file that passes the connection's schema probe and has no
  // flow tables beyond it
  ASSERT_EQ(0, system(("/usr/bin/sqlite3 '" + empty + "' 'CREATE TABLE nv_flow_iface (x);'").c_str()));
  broken.SetFigureConnectionPath(empty);
  ASSERT_EQ(0, broken.Open(dir_ + "/broken.db"));
  flows_.SetFlowStore(&broken);
  for (const char* uri : {"/api/flows/talkers", "/api/flows/talkers?countries=1", "/api/flows/conversations",
                          "/api/flows/dscp", "/api/flows/ifaces"})
    EXPECT_EQ("{\"ok\":false,\"error\":\"query failed\"}", Answer(uri)) << uri;
  // the talker answers with what it could read: nothing
  EXPECT_NE(std::string::npos, Answer("/api/flows/talker?addr=10.0.0.1").find("\"series\":[],\"conversations\":[]"));
  flows_.SetFlowStore(nullptr);
  broken.Close();
}

TEST(FlowHealthText, OnlyOneWholeObjectIsKept) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"{\"a\":1}", "{\"a\":1}"},
      {"{\"a\":1},\"exporter_cfg\":{}", "{}"},
      {"not json", "{}"},
      {"", "{}"},
      {"[1,2]", "{}"},
      {"{\"a\":\"\\u003c/script>\\ud83d\\ude00\"}", "{\"a\":\"</script>\xF0\x9F\x98\x80\"}"},
      {"{\"a\":\"\\ud83d\"}", "{}"},
      {"{\"a\":01}", "{}"},
      {"{\"a\":1e5,\"b\":-0.5,\"c\":[true,false,null,{}]}", "{\"a\":1e5,\"b\":-0.5,\"c\":[true,false,null,{}]}"},
      {"{\"a\":\"tab\there\"}", "{}"},
      {"{\"a\":1,}", "{}"},
      {"{\"a\" 1}", "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, CanonicalHealthJson(c.in)) << c.in;
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "{\"a\":";
  deep += "1";
  for (int i = 0; i < 40; ++i) deep += "}";
  EXPECT_EQ("{}", CanonicalHealthJson(deep));
}

TEST_P(FlowFigures, TheHeatAnswersReadTheirQueryAsAsked) {
  ASSERT_NO_FATAL_FAILURE(Fill());
  Add("10.0.0.1\"x", "10.1.0.1", "10.2.0.1", 900, 300);
  ASSERT_GT(store_.Flush(now_), 0);
  flows_.SetFlowStore(&store_);
  EXPECT_EQ("{\"ok\":false,\"error\":\"kind\"}",
            Answer("/api/flows/heat?kind=IFACE"));
  EXPECT_EQ("{\"ok\":false,\"error\":\"addr\"}",
            Answer("/api/flows/heat?kind=addr&addr="));
  auto member = [](const std::string &body, const std::string &name) {
    const size_t at = body.find("\"" + name + "\":");
    if (at == std::string::npos)
      return std::string("<none>");
    const size_t from = at + name.size() + 3;
    return body.substr(from, body.find_first_of(",}", from) - from);
  };
  // No since: the last hour; since=abc and the lowest number: from 0.
  const std::string hour = Answer("/api/flows/heat?kind=exporter");
  const int64_t since = std::stoll(member(hour, "since"));
  EXPECT_GE(since, now_ - 3600);
  EXPECT_LE(since, now_ - 3600 + 120);
  EXPECT_EQ("60", member(hour, "step"));
  EXPECT_EQ(member(hour, "until"), member(hour, "open_from"));
  EXPECT_NE(std::string::npos, hour.find("\"exporter\":\"10.0.0.1\\\"x\""))
      << hour;
  for (const char *q : {"since=abc", "since=-9223372036854775808"}) {
    SCOPED_TRACE(q);
    const std::string all =
        Answer(std::string("/api/flows/heat?kind=dscp&") + q);
    EXPECT_EQ("86400", member(all, "step"));
    EXPECT_EQ(member(all, "until"), member(all, "open_from"));
    EXPECT_LE(std::stoll(member(all, "since")), 86400);
  }
  for (const char *kind : {"iface", "app", "week"}) {
    SCOPED_TRACE(kind);
    const std::string body =
        Answer(std::string("/api/flows/heat?kind=") + kind +
               "&since=" + std::to_string(now_ - 3600));
    EXPECT_EQ("true", member(body, "ok"));
    EXPECT_EQ(member(body, "until"), member(body, "open_from"));
  }
  const std::string addr =
      Answer("/api/flows/heat?kind=addr&addr=192.0.2.7&pbid=-1&since=" +
             std::to_string(now_ - 3600));
  EXPECT_NE(std::string::npos, addr.find("\"addr\":\"192.0.2.7\"")) << addr;
  EXPECT_NE(std::string::npos, addr.find("\"sample\":\"top-n\"")) << addr;
  flows_.SetFlowStore(nullptr);
  EXPECT_EQ("{\"ok\":false,\"error\":\"flow store not available\"}",
            Answer("/api/flows/heat?kind=week"));
}

NV_ENGINE_DIALECTS(FlowFigures);

}  // namespace
