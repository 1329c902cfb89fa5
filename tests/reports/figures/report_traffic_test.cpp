// The traffic answer made from flow rows apart from fetching: JSON and CSV
// of fixture rows, the applications of classes 0 and 4 as one line, the
// failed queries, and the notes.
#include <gtest/gtest.h>

#include "reports/api/report_answer.h"

namespace {

FlowFigureRow Row(const std::string& src, const std::string& dst, uint8_t proto, uint16_t port, uint8_t dscp,
                  int64_t bytes, int64_t packets) {
  FlowFigureRow r = FlowFigureRowInit();
  r.src = src;
  r.dst = dst;
  r.proto = proto;
  r.dst_port = port;
  r.dscp = dscp;
  r.bytes = bytes;
  r.packets = packets;
  return r;
}

TrafficAnswer Fixture() {
  TrafficAnswer t;
  t.from = 100;
  t.to = 200;
  t.talkers = {Row("10.0.0.1", "", 0, 0, 0, 5000, 50), Row("=evil", "", 0, 0, 0, 10, 1)};
  t.conversations = {Row("10.0.0.1", "10.0.0.2", 6, 443, 46, 4000, 40)};
  t.classes = {Row("", "", 0, 0, 0, 900, 9), Row("", "", 0, 0, 46, 4100, 41)};
  t.apps_ok = true;
  t.apps = {{"", "https", 443, 6, 1, 3000, 30, 0}, {"", "dns, internal", 53, 17, 2, 100, 10, 0},
            {"", "", 8080, 6, 0, 70, 7, 0}, {"", "busy", 9000, 6, 4, 30, 3, 12}};
  t.apps_since = 90;
  return t;
}

TEST(ReportTraffic, JsonOfRows) {
  const TrafficAnswer t = Fixture();
  EXPECT_EQ(TrafficJson(t, ",\"watch\":{\"since\":1,\"gap_s\":0,\"blind_s\":0}"),
            "{\"ok\":true,\"type\":\"traffic\",\"from\":100,\"to\":200,\"talkers\":[{\"addr\":\"10.0.0.1\","
            "\"bytes\":5000,\"packets\":50,\"cc\":\"\"},{\"addr\":\"=evil\",\"bytes\":10,\"packets\":1,\"cc\":\"\"}],"
            "\"conversations\":[{\"src\":\"10.0.0.1\",\"dst\":\"10.0.0.2\",\"proto\":6,\"dst_port\":443,\"dscp\":46,"
            "\"bytes\":4000,\"packets\":40,\"src_cc\":\"\",\"dst_cc\":\"\"}],\"classes\":[{\"dscp\":0,\"bytes\":900,"
            "\"packets\":9},{\"dscp\":46,\"bytes\":4100,\"packets\":41}],\"geo\":{\"state\":\"absent\","
            "\"release\":\"\",\"credit\":\"none\",\"names\":{}},\"applications\":{\"state\":\"ok\",\"rows\":["
            "{\"app\":\"https\",\"proto\":6,\"port\":443,\"cls\":1,\"bytes\":3000,\"packets\":30},{\"app\":\"dns, "
            "internal\",\"proto\":17,\"port\":53,\"cls\":2,\"bytes\":100,\"packets\":10},{\"app\":\"\",\"proto\":6,"
            "\"port\":8080,\"cls\":0,\"bytes\":70,\"packets\":7},{\"app\":\"busy\",\"proto\":6,\"port\":9000,\"cls\":4,"
            "\"bytes\":30,\"packets\":3}],\"bytes\":3200,\"over_minutes\":12,\"since\":90},\"watch\":{\"since\":1,"
            "\"gap_s\":0,\"blind_s\":0}}");
}

TEST(ReportTraffic, CsvOfRows) {
  TrafficAnswer t = Fixture();
  t.note = "before 10:00, \"hourly\"";
  EXPECT_EQ(TrafficCsv(t),
            "section,a,b,proto,dst_port,dscp,bytes,packets\n"
            "talker,10.0.0.1,,,,,5000,50\n"
            "talker,'=evil,,,,,10,1\n"
            "conversation,10.0.0.1,10.0.0.2,6,443,46,4000,40\n"
            "class,,,,,0,900,9\n"
            "class,,,,,46,4100,41\n"
            "app,https,,6,443,,3000,30\n"
            "app,\"dns, internal\",,17,53,,100,10\n"
            "app,Other,,,,,100,10\n"
            "note,Countries: no country database is installed beside the Norvane service program.,,,,,,\n"
            "note,\"before 10:00, \"\"hourly\"\"\",,,,,,\n");
}

TEST(ReportTraffic, FailedQueriesAndOnlyOtherApplications) {
  TrafficAnswer t;
  t.from = 1;
  t.to = 2;
  EXPECT_EQ(TrafficJson(t, ""), "{\"ok\":true,\"type\":\"traffic\",\"from\":1,\"to\":2,\"talkers\":[],"
                                "\"conversations\":[],\"classes\":[],\"geo\":{\"state\":\"absent\",\"release\":\"\","
                                "\"credit\":\"none\",\"names\":{}},\"applications\":{\"state\":\"unavailable\"}}");
  EXPECT_EQ(TrafficCsv(t),
            "section,a,b,proto,dst_port,dscp,bytes,packets\n"
            "note,Applications could not be read this time.,,,,,,\n"
            "note,Countries: no country database is installed beside the Norvane service program.,,,,,,\n");
  t.apps_ok = true;
  t.apps = {{"", "x", 1, 6, 0, 5, 1, 0}, {"", "y", 2, 6, 4, 7, 2, 3}};
  const std::string csv = TrafficCsv(t);
  EXPECT_NE(std::string::npos, csv.find("\napp,Other,,,,,12,3\n")) << csv;
  EXPECT_EQ(std::string::npos, csv.find("app,x")) << csv;
  EXPECT_NE(std::string::npos, TrafficJson(t, "").find("\"over_minutes\":3,"));
}

}  // namespace
