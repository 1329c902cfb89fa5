// The ticket list, detail and CSV over a real console server (SQLite and
// MariaDB): membership and order of the three list statuses, the device
// label fallbacks, the CSV's header, line ends, quoting and rows, the
// answers without a database, the detail's errors, and the exact methods.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "pages/tickets/tickets_api.h"
#include "tests/pages/tickets_fixture.h"

namespace {

using ticketstest::Incident;
using ticketstest::kNow;
using ticketstest::TicketsPages;

std::vector<int64_t> Aids(const std::string& json) {
  std::vector<int64_t> out;
  static const std::regex kAid("\\{\"aid\":([0-9]+)");
  for (std::sregex_iterator it(json.begin(), json.end(), kAid), end; it != end; ++it) out.push_back(std::stoll((*it)[1]));
  return out;
}

TEST(TicketTexts, DeviceLabelFallsBackToTheAddressThenTheId) {
  EXPECT_EQ("core", TicketDeviceLabel("core", "10.0.0.1", 4));
  EXPECT_EQ("10.0.0.1", TicketDeviceLabel("", "10.0.0.1", 4));
  EXPECT_EQ("device #4", TicketDeviceLabel("", "", 4));
  EXPECT_EQ("{\"ok\":false,\"error\":\"failed\",\"message\":\"a \\\"b\\\"\"}", TicketErrorJson("failed", "a \"b\""));
}

class TicketsApi : public TicketsPages {};

TEST_P(TicketsApi, ListStatusesSelectAndOrderIncidents) {
  Device(1, "core");
  const int64_t info = Add({.severity = "info", .raised = kNow - 100});
  const int64_t ack = Add({.severity = "critical", .state = "acknowledged", .raised = kNow - 500});
  const int64_t warn = Add({.severity = "warning", .raised = kNow - 50});
  const int64_t cleared = Add({.severity = "critical", .state = "cleared", .raised = kNow - 10, .cleared = kNow - 5});
  const int64_t archived = Add({.state = "cleared", .archived = 1, .cleared = kNow - 7});
  Add({.state = "suppressed"});
  const int64_t error = Add({.severity = "error", .raised = kNow - 900});
  const int64_t odd = Add({.severity = "notice", .raised = kNow - 1});
  const std::string cookie = SignIn("junior");
  const nv_http_reply_t def = Get("/api/tickets", cookie);
  ASSERT_EQ(200, def.status);
  EXPECT_EQ(0u, def.body.find("{\"ok\":true,\"open_count\":5,\"incidents\":[")) << def.body;
  EXPECT_EQ((std::vector<int64_t>{ack, error, warn, info, odd}), Aids(def.body));
  EXPECT_EQ((std::vector<int64_t>{ack, error, warn, info, odd, cleared}), Aids(Get("/api/tickets?status=all", cookie).body));
  const std::string arch = Get("/api/tickets?status=archived", cookie).body;
  EXPECT_EQ((std::vector<int64_t>{archived}), Aids(arch));
  EXPECT_NE(std::string::npos, arch.find("\"open_count\":5,")) << arch;
  // Anything else is the default.
  EXPECT_EQ(Aids(def.body), Aids(Get("/api/tickets?status=ALL", cookie).body));
}

TEST_P(TicketsApi, ListRowsCarryTheirFieldsInOrder) {
  Device(1, "core");
  Device(2, "", "10.0.0.2");
  const int64_t a = Add({.did = 1, .value = "42"});
  const int64_t b = Add({.did = 2, .raised = kNow - 700});
  const int64_t c = Add({.did = 3, .raised = kNow - 800});
  Note(a, "", "first", kNow - 10);
  Note(a, "x", "second", kNow - 9);
  const std::string body = Get("/api/tickets", SignIn("junior")).body;
  EXPECT_NE(std::string::npos,
            body.find("{\"aid\":" + std::to_string(a) +
                      ",\"did\":1,\"device\":\"core\",\"title\":\"42\",\"title_text\":\"42\",\"unit\":\"\","
                      "\"severity\":\"critical\",\"state\":\"active\",\"raised_at\":" +
                      std::to_string(kNow - 600) +
                      ",\"acknowledged_at\":0,\"cleared_at\":0,\"assignee\":\"\",\"comments\":2,\"sensor\":\"\","
                      "\"place\":\""))
      << body;
  EXPECT_NE(std::string::npos, body.find("{\"aid\":" + std::to_string(b) + ",\"did\":2,\"device\":\"10.0.0.2\""));
  EXPECT_NE(std::string::npos, body.find("{\"aid\":" + std::to_string(c) + ",\"did\":3,\"device\":\"device #3\""));
  EXPECT_NE(std::string::npos, body.find(",\"dpid\":0,\"held_at\":0}")) << body;
}

TEST_P(TicketsApi, AnInstanceSensorIsPlacedOnThisServer) {
  Device(1, "core");
  Exec("INSERT INTO nrvn_s_parameter_def (pid, code, pname, mid, value_type, unit, is_builtin, default_poll_interval) "
       "VALUES (7, 'disk', 'Disk used', 0, 'float', '%', 0, 60)");
  Exec("INSERT INTO nrvn_s_device_parameter (dpid, did, pid, enabled, primary_dpid) VALUES (10, 1, 7, 1, 0), "
       "(11, 1, 7, 1, 10), (12, 1, 7, 1, 0)");
  const int64_t instance = Add({.value = "91"});
  const int64_t plain = Add({.value = "12", .raised = kNow - 700});
  Exec("UPDATE nrvn_s_alert SET dpid=11 WHERE aid=" + std::to_string(instance));
  Exec("UPDATE nrvn_s_alert SET dpid=12 WHERE aid=" + std::to_string(plain));
  const std::string cookie = SignIn("junior");
  const std::string list = Get("/api/tickets", cookie).body;
  EXPECT_NE(std::string::npos, list.find("\"title_text\":\"91 %\",\"unit\":\"%\""));
  EXPECT_NE(std::string::npos, list.find("\"sensor\":\"Disk used from this server\",\"place\":\"this server\","
                                         "\"dpid\":11,"))
      << list;
  EXPECT_NE(std::string::npos, list.find("\"sensor\":\"Disk used\",\"place\":\"\",\"dpid\":12,")) << list;
  EXPECT_NE(std::string::npos, Get("/api/tickets.csv", cookie).body.find(",91 %,critical,active,,"));
  EXPECT_NE(std::string::npos, Get("/api/tickets.csv", cookie).body.find(",Disk used from this server,this server\r\n"));
  EXPECT_NE(std::string::npos,
            Get("/api/ticket?aid=" + std::to_string(instance), cookie).body.find("\"place\":\"this server\""));
}

TEST_P(TicketsApi, CsvExportsTheWorkingSetQuotedWithCrLf) {
  Device(1, "core, east");
  Device(2, "", "10.0.0.2");
  const int64_t a = Add({.did = 1, .value = "a,b", .raised = kNow - 100});
  const int64_t b = Add({.did = 2, .value = "say \"hi\"", .raised = kNow - 200});
  const int64_t c = Add({.did = 1, .state = "cleared", .value = "x\ry", .raised = kNow - 300, .cleared = kNow - 50});
  Add({.did = 1, .state = "cleared", .value = "archived", .archived = 1, .cleared = kNow - 60});
  Add({.did = 1, .state = "suppressed", .value = "suppressed"});
  Exec("UPDATE nrvn_s_alert SET assigned_to=" + std::to_string(Uid("mid")) + " WHERE aid=" + std::to_string(a));
  const nv_http_reply_t r = Get("/api/tickets.csv", SignIn("junior"));
  ASSERT_EQ(200, r.status) << r.body;
  EXPECT_EQ("text/csv", r.HeaderValue("Content-Type"));
  EXPECT_EQ("attachment; filename=\"tickets.csv\"", r.HeaderValue("Content-Disposition"));
  const std::string want =
      "incident,device,alert,severity,status,assignee,raised_at,cleared_at,sensor,place\r\n"
      "NV-" + std::to_string(a) + ",\"core, east\",\"a,b\",critical,active,mid-user," + std::to_string(kNow - 100) +
      ",0,,\r\n"
      "NV-" + std::to_string(b) + ",,\"say \"\"hi\"\"\",critical,active,," + std::to_string(kNow - 200) +
      ",0,,\r\n"
      "NV-" + std::to_string(c) + ",\"core, east\",\"x\ry\",critical,cleared,," + std::to_string(kNow - 300) + "," +
      std::to_string(kNow - 50) + ",,\r\n";
  EXPECT_EQ(want, r.body);
  // An event incident's alert is what the pages show, never its key; the
  // list and the ticket answer name it the same way.
  Exec("DELETE FROM nrvn_s_alert");
  const int64_t e = Add({.did = 1, .value = "norvane:monitor.offline", .message = "network down", .raised = kNow - 10});
  Add({.did = 1, .value = "sshd:auth", .raised = kNow - 20});
  const std::string cookie = SignIn("junior");
  const std::string csv = Get("/api/tickets.csv", cookie).body;
  EXPECT_NE(std::string::npos, csv.find(",\"core, east\",network down,critical,")) << csv;
  EXPECT_NE(std::string::npos, csv.find(",\"core, east\",auth event from sshd,critical,")) << csv;
  EXPECT_EQ(std::string::npos, csv.find("norvane:")) << csv;
  const std::string list = Get("/api/tickets", cookie).body;
  EXPECT_NE(std::string::npos, list.find("\"title\":\"norvane:monitor.offline\",\"title_text\":\"network down\""))
      << list;
  EXPECT_NE(std::string::npos, list.find("\"title\":\"sshd:auth\",\"title_text\":\"auth event from sshd\"")) << list;
  EXPECT_NE(std::string::npos,
            Get("/api/ticket?aid=" + std::to_string(e), cookie).body.find("\"title_text\":\"network down\""));
}

// A CSV of several pieces: the download (sent in chunks as the rows are
// read) and the pieces handed out are the whole text, each piece about the
// piece size, and a reader gone stops the rows at its piece.
TEST_P(TicketsApi, ALargeCsvIsStreamedInPiecesThatMakeTheWholeText) {
  Device(1, "edge");
  Exec("BEGIN");
  const std::string value = "load " + std::string(60, 'x');
  for (int i = 0; i < 1500; ++i) Add({.did = 1, .value = value.c_str(), .raised = kNow - i});
  Exec("COMMIT");
  std::string whole;
  ASSERT_EQ(0, ReadTicketsCsv(Db().Db(), &whole));
  ASSERT_GT(whole.size(), 2 * kTicketsCsvPieceBytes);

  struct Pieces {
    std::vector<std::string> got;
    int refuseAfter = -1;
    bool lastSeen = false;
  };
  auto collect = [](void* context, const char* data, size_t length, bool last) {
    auto* p = static_cast<Pieces*>(context);
    p->got.emplace_back(data, length);
    p->lastSeen = last;
    return p->refuseAfter >= 0 && static_cast<int>(p->got.size()) > p->refuseAfter ? -1 : 0;
  };
  Pieces pieces;
  ASSERT_EQ(0, StreamTicketsCsv(Db().Db(), collect, &pieces));
  ASSERT_GE(pieces.got.size(), 3u);
  EXPECT_TRUE(pieces.lastSeen);
  std::string joined;
  for (size_t i = 0; i < pieces.got.size(); ++i) {
    if (i + 1 < pieces.got.size()) {
      EXPECT_GE(pieces.got[i].size(), kTicketsCsvPieceBytes) << i;
    }
    EXPECT_LT(pieces.got[i].size(), kTicketsCsvPieceBytes + 1024) << i;
    joined += pieces.got[i];
  }
  EXPECT_EQ(whole, joined);

  Pieces gone;
  gone.refuseAfter = 0;
  EXPECT_EQ(-3, StreamTicketsCsv(Db().Db(), collect, &gone));
  EXPECT_EQ(1u, gone.got.size()) << "no piece after the reader left";

  // The download comes in chunks: their data is the whole text.
  const nv_http_reply_t r = Get("/api/tickets.csv", SignIn("junior"));
  ASSERT_EQ(200, r.status);
  EXPECT_EQ("text/csv", r.HeaderValue("Content-Type"));
  EXPECT_EQ("chunked", r.HeaderValue("Transfer-Encoding"));
  std::string body;
  for (size_t at = 0; at < r.body.size();) {
    const size_t eol = r.body.find("\r\n", at);
    ASSERT_NE(std::string::npos, eol);
    const size_t size = std::stoul(r.body.substr(at, eol - at), nullptr, 16);
    body.append(r.body, eol + 2, size);
    at = eol + 2 + size + 2;
    if (size == 0) break;
  }
  EXPECT_EQ(whole, body);
}

TEST_P(TicketsApi, CsvCellsFromOutsideAreNeverFormulas) {
  Device(1, "=HYPERLINK(\"http://x\")");
  const int64_t a = Add({.did = 1, .value = " @cmd", .raised = kNow - 100});
  const int64_t b = Add({.did = 1, .value = "\xEF\xBC\x9D" "1", .raised = kNow - 200});
  const nv_http_reply_t r = Get("/api/tickets.csv", SignIn("junior"));
  ASSERT_EQ(200, r.status) << r.body;
  EXPECT_NE(std::string::npos, r.body.find("NV-" + std::to_string(a) + ",\"'=HYPERLINK(\"\"http://x\"\")\",' @cmd,"))
      << r.body;
  EXPECT_NE(std::string::npos, r.body.find("NV-" + std::to_string(b) + ",\"'=HYPERLINK(\"\"http://x\"\")\",'\xEF\xBC\x9D" "1,"))
      << r.body;
}

TEST_P(TicketsApi, ANoteIsANoteWhateverItsTextBeginsWith) {
  Device(1, "core");
  // Cleared by the poll, not by hand: the timeline shows the automatic clear.
  const int64_t a = Add({.did = 1, .state = "cleared", .value = "v", .raised = kNow - 3000, .cleared = kNow - 100});
  const std::string cookie = SignIn("mid");
  const std::string page = "/ticket?aid=" + std::to_string(a);
  ASSERT_NE(std::string::npos, Get(page, cookie).body.find("Condition recovered — cleared automatically"));
  for (const char* body : {"[cleared] Cleared by someone.", "[reopened] Reopened by someone.", "[ack] x",
                           "[assigned] Assigned to eve."}) {
    EXPECT_EQ("{\"ok\":true}", Post("/api/ticket/comment", cookie, "aid=" + std::to_string(a) + "&body=" + body).body);
  }
  const std::string notes = "SELECT COUNT(*) FROM nrvn_s_alert_comment WHERE aid=" + std::to_string(a);
  EXPECT_EQ(4, Int(notes + " AND kind='note'"));
  const std::string html = Get(page, cookie).body;
  // The automatic entry still stands, every posted text is a NOTE shown as
  // typed, and none reads as a clear, a reopening, an ack or an assignment.
  EXPECT_NE(std::string::npos, html.find("Condition recovered — cleared automatically")) << html;
  EXPECT_EQ(4, ticketstest::Count(html, "tk-kind-NOTE\"")) << html;
  EXPECT_EQ(1, ticketstest::Count(html, "tk-kind-CLEARED\"")) << html;
  EXPECT_EQ(0, ticketstest::Count(html, "tk-kind-ACK\"")) << html;
  EXPECT_NE(std::string::npos, html.find("[cleared] Cleared by someone.")) << html;
  // The clear by hand is still the clear entry it was.
  EXPECT_EQ("{\"ok\":true}", Post("/api/ticket/reopen", cookie, "aid=" + std::to_string(a)).body);
  EXPECT_EQ("{\"ok\":true}", Post("/api/ticket/clear", cookie, "aid=" + std::to_string(a)).body);
  EXPECT_EQ(1, Int(notes + " AND kind='reopened'"));
  EXPECT_EQ(1, Int(notes + " AND kind='cleared'"));
}

TEST_P(TicketsApi, WithoutADatabaseEveryRouteAnswers) {
  const std::string cookie = SignIn("mid");
  noDb_ = true;
  const nv_http_reply_t csv = Get("/api/tickets.csv", cookie);
  EXPECT_EQ(503, csv.status);
  EXPECT_EQ("The incidents could not be read from the database, so no export was made. Try again.", csv.body);
  EXPECT_EQ(503, Get("/tickets", cookie).status);
  EXPECT_EQ(503, Get("/ticket?aid=1", cookie).status);
  EXPECT_EQ("{\"ok\":false,\"error\":\"no_db\"}", Get("/api/tickets", cookie).body);
  EXPECT_EQ("{\"ok\":false,\"error\":\"no_db\"}", Get("/api/ticket?aid=1", cookie).body);
  for (const char* uri : {"/api/ticket/ack", "/api/ticket/clear", "/api/ticket/reopen", "/api/ticket/assign",
                          "/api/ticket/comment"}) {
    EXPECT_EQ("{\"ok\":false,\"error\":\"no_db\",\"message\":\"Nothing was changed: the product database is not "
              "connected. Try again.\"}",
              Post(uri, cookie, "aid=1&body=x").body)
        << uri;
  }
}

TEST_P(TicketsApi, DetailFindsAnyIncidentAndNamesItsNotes) {
  Device(1, "core");
  const int64_t s = Add({.state = "suppressed", .value = "v", .message = "why"});
  Note(s, "", "[ack] quiet", kNow - 5);
  Note(s, "ann", "two", kNow - 4);
  const std::string cookie = SignIn("junior");
  EXPECT_EQ("{\"ok\":false,\"error\":\"bad_aid\"}", Get("/api/ticket?aid=0", cookie).body);
  EXPECT_EQ("{\"ok\":false,\"error\":\"bad_aid\"}", Get("/api/ticket?aid=abc", cookie).body);
  EXPECT_EQ("{\"ok\":false,\"error\":\"bad_aid\"}", Get("/api/ticket", cookie).body);
  EXPECT_EQ("{\"ok\":false,\"error\":\"not_found\"}", Get("/api/ticket?aid=" + std::to_string(s + 5), cookie).body);
  EXPECT_EQ("{\"ok\":false,\"error\":\"not_found\"}", Get("/api/ticket?aid=9223372036854775807", cookie).body);
  const std::string body = Get("/api/ticket?aid=" + std::to_string(s), cookie).body;
  EXPECT_EQ(0u, body.find("{\"ok\":true,\"incident\":{\"aid\":" + std::to_string(s) +
                          ",\"did\":1,\"device\":\"core\",\"title\":\"v\",\"title_text\":\"v\",\"unit\":\"\","
                          "\"message\":\"why\",\"severity\":\"critical\",\"state\":\"suppressed\","))
      << body;
  EXPECT_NE(std::string::npos, body.find("\"assignee\":\"\",\"cleared_by\":\"\",\"archived\":0,\"sensor\":\"\""));
  EXPECT_NE(std::string::npos,
            body.find("\"comments\":[{\"author\":\"Operator\",\"body\":\"[ack] quiet\",\"created_at\":" +
                      std::to_string(kNow - 5) + "},{\"author\":\"ann\",\"body\":\"two\",\"created_at\":" +
                      std::to_string(kNow - 4) + "}]}"))
      << body;
}

TEST_P(TicketsApi, RoutesServeTheirExactMethodsAndTiers) {
  const std::string junior = SignIn("junior");
  nv_http_reply_t r = Get("/api/ticket/ack", junior);
  EXPECT_EQ(405, r.status);
  EXPECT_EQ("POST", r.HeaderValue("Allow"));
  r = Post("/api/tickets", junior);
  EXPECT_EQ(405, r.status);
  EXPECT_EQ("GET, HEAD", r.HeaderValue("Allow"));
  EXPECT_EQ(403, Post("/api/ticket/clear", junior, "aid=1").status);
  EXPECT_EQ(403, Post("/api/ticket/reopen", junior, "aid=1").status);
  EXPECT_EQ(200, Get("/nv-tickets.js").status);
  EXPECT_EQ(302, Get("/tickets").status);
  EXPECT_EQ(401, Get("/api/tickets").status);
}

NV_ENGINE_DIALECTS(TicketsApi);

}  // namespace
