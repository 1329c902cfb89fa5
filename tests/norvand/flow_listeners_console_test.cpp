// The flow listeners in a running norvand: a console run in a loopback-only
// namespace, softflowd exporting a capture as NetFlow v9 from the address of
// a monitored device, and a sender that is no device's. The first's flows
// reach the minute tables of flows.db (written at the stop) and its
// datagrams the exporter row; the second is logged once, listed as not
// analysed and stored as a "flow.unmonitored" event in events.db. The sFlow
// port is held by another socket: that listener is not bound, says so on
// standard output and in its bind history row of state 0. A flow port that
// the syslog listener takes is refused at start with a sentence naming
// both, and the syslog listener keeps its datagrams.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/norvand/console_poll_fixture.h"
#include "tests/telemetry/event_store_view.h"

namespace {

using FlowListenersConsoleTest = nvtest::ConsolePollFixture;

std::string Rows(const std::string& file, const std::string& sql) {
  CDBU db(CDBU::kSqlite);
  if (db.ConnectToDBServer(file.c_str()) != 0) return "cannot open " + file;
  std::string out;
  for (const std::string& r : dbtest::Rows(&db, sql)) out += r + "\n";
  return out;
}

// The rows of every file of the event store whose first file this is.
std::string EventRows(const std::string& file, const std::string& sql) {
  CDBU db(CDBU::kSqlite);
  if (db.ConnectToDBServer(file.c_str()) != 0) return "cannot open " + file;
  for (const std::string& s : teltest::EventStoreViewStatements(file))
    if (db.Update(s.c_str(), static_cast<int32_t>(s.size())) < 0) return "cannot read " + file;
  std::string out;
  for (const std::string& r : dbtest::Rows(&db, sql)) out += r + "\n";
  return out;
}

TEST_F(FlowListenersConsoleTest, MonitoredExporterIsStoredAndAnUnknownSenderIsAnnounced) {
  WriteConfig([](CNVConfig& c) {
    c.qos_reflector_port = 0;
    c.sysloglistenport = 0;
    c.traplistenport = 0;
    c.wineventenable = 0;
  });
  SeedDatabase();
  AddDevice("exporter", "127.0.0.1");
  const std::string capture = (home_ / "capture.pcap").string();
  ASSERT_EQ(0, system(("/usr/bin/python3 '" + nvtest::SourceFile("tests/flows/listeners/write_capture.py") +
                       "' '" + capture + "'")
                          .c_str()));
  InNamespace([&] {
    const int held = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(6343);
    ASSERT_EQ(0, bind(held, reinterpret_cast<sockaddr*>(&any), sizeof any));
    Start({"-console"});
    ASSERT_TRUE(WaitForLog("[netflow] listening on UDP 2055")) << Log();
    ASSERT_TRUE(WaitForStdout("[sflow] UDP bind :6343 failed\n")) << Stdout();
    ASSERT_EQ(0, system(("timeout 60 softflowd -r '" + capture + "' -n 127.0.0.1:2055 -v 9 -c none -p '" +
                         (home_ / "sf.pid").string() + "' -d >/dev/null 2>&1")
                            .c_str()));
    // a v5 datagram of one record from 127.0.0.3, which is no device
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.3", &from.sin_addr);
    ASSERT_EQ(0, bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from));
    uint8_t v5[24 + 48] = {0, 5, 0, 1};
    v5[24] = 10;
    v5[28] = 10;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(2055);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(static_cast<ssize_t>(sizeof v5), sendto(s, v5, sizeof v5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
    close(s);
    ASSERT_TRUE(WaitForLog("[flow] flow data is arriving from 127.0.0.3, which is not an enabled flow source")) << Log();
    // the run-history beat of a poll cycle writes the listeners' rows
    ASSERT_TRUE(WaitFor([&] {
      return dbtest::Rows(db_.get(), "SELECT lname, state, COALESCE(detail,'') FROM nrvn_s_listener_span WHERE "
                                     "lname IN ('netflow','sflow') ORDER BY lname").size() == 2
                 ? std::string("rows")
                 : std::string();
    }, "rows"));
    EXPECT_EQ((std::vector<std::string>{"netflow|1|", "sflow|0|listener not bound"}),
              dbtest::Rows(db_.get(), "SELECT lname, state, COALESCE(detail,'') FROM nrvn_s_listener_span WHERE "
                                      "lname IN ('netflow','sflow') ORDER BY lname"));
    StopWithCtrlC();
    close(held);
  });
  const std::string flows = (home_ / "flows.db").string();
  EXPECT_EQ("18420|120\n", Rows(flows, "SELECT SUM(bytes), SUM(packets) FROM nv_flow_dscp"));
  EXPECT_EQ("1\n", Rows(flows, "SELECT COUNT(*) FROM nv_flow_conv WHERE src='10.1.0.1' AND dst='10.2.0.1' AND "
                               "proto=6 AND dst_port=443"));
  EXPECT_EQ("127.0.0.1|netflow\n", Rows(flows, "SELECT exporter_ip, proto FROM nv_flow_exporter_seen WHERE packets > 0"));
  EXPECT_EQ("6|127.0.0.3|4|norvane|flow.unmonitored\n",
            EventRows((home_ / "events.db").string(),
                 "SELECT kind, source_ip, severity, app, msgid FROM nv_event WHERE msgid LIKE 'flow.%'"));
  const std::string log = Log();
  EXPECT_EQ(log.find("[flow] flow data is arriving from 127.0.0.3"), log.rfind("[flow] flow data is arriving from 127.0.0.3"));
}

TEST_F(FlowListenersConsoleTest, AFlowPortTheSyslogListenerTakesIsRefusedAtStart) {
  WriteConfig([](CNVConfig& c) {
    c.qos_reflector_port = 0;
    c.sysloglistenport = 5140;
    c.traplistenport = 0;
    c.wineventenable = 0;
  });
  SeedDatabase();
  db_->Update("INSERT INTO nrvn_s_appstate (k, v) VALUES ('flow_sf_port', '5140')", -1);
  const std::string why =
      "The sFlow UDP port 5140 is the syslog UDP port too (sysloglistenport in norvand.cnf): two listeners cannot "
      "share one UDP port.";
  InNamespace([&] {
    Start({"-console"});
    ASSERT_TRUE(WaitForLog("[netflow] listening on UDP 2055")) << Log();
    ASSERT_TRUE(WaitForLog("[sflow] WARNING: the listener on UDP 5140 is not started: " + why +
                           " -- give it its own port in Settings > Flow collection and restart the service"))
        << Log();
    // the syslog listener has the port to itself
    ASSERT_TRUE(WaitForStdout("[receivers] syslog started\n")) << Stdout();
    ASSERT_EQ(0, system("logger --udp -n 127.0.0.1 -P 5140 -t refused-flow 'the syslog listener has the port'"));
    const std::string events = (home_ / "events.db").string();
    ASSERT_TRUE(WaitFor([&] {
      return EventRows(events, "SELECT app FROM nv_event WHERE app = 'refused-flow'");
    }, "refused-flow\n"));
    ASSERT_TRUE(WaitFor([&] {
      return dbtest::Rows(db_.get(), "SELECT state FROM nrvn_s_listener_span WHERE lname = 'sflow'").empty()
                 ? std::string()
                 : std::string("row");
    }, "row"));
    EXPECT_EQ((std::vector<std::string>{"0|" + why}),
              dbtest::Rows(db_.get(), "SELECT state, COALESCE(detail,'') FROM nrvn_s_listener_span WHERE lname = "
                                      "'sflow'"));
    StopWithCtrlC();
  });
}

}  // namespace
