// The tickets page: its texts as tables, and over a real database (SQLite
// and MariaDB) the six filters and their counts, the tab strip, focusing
// archived and suppressed incidents, the truncation note, the timeline's
// order, kinds, delivery summary and unobserved remark, the clear entry
// after a reopening, a note holding a placeholder, and golden HTML of the
// queue and the detail view.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "alerts/canary/network_canary.h"
#include "alerts/event_alert_sink.h"
#include "inventory/devices/builtin_devices.h"
#include "pages/tickets/tickets_page.h"
#include "tests/pages/tickets_fixture.h"
#include "tests/service/source_tree.h"

namespace {

using ticketstest::Count;
using ticketstest::Incident;
using ticketstest::kNow;
using ticketstest::TicketsPages;

constexpr char kTemplate[] = "{{USER}}|{{SUMMARY}}|{{TABSTRIP}}|{{CONTENT}}";

void Utc() {
  setenv("TZ", "UTC", 1);
  tzset();
}

TEST(TicketTexts, AgeDurationAndTimeTexts) {
  Utc();
  // An age and a duration read as every other page writes a duration.
  const struct {
    int64_t seconds;
    const char* text;
  } cases[] = {
      {29, "29 s"},      {89, "89 s"},         {90, "2 m"},           {3590, "60 m"},  {5399, "90 m"},
      {5400, "1 h 30 m"}, {18420, "5 h 07 m"}, {172799, "48 h"},       {172800, "2 d"}, {176400, "2 d 1 h"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, TicketAgeText(kNow - c.seconds, kNow)) << c.seconds;
    EXPECT_EQ(c.text, TicketDurationText(c.seconds)) << c.seconds;
  }
  EXPECT_EQ("", TicketAgeText(0, kNow));
  EXPECT_EQ("", TicketAgeText(kNow, kNow - 5));
  EXPECT_EQ("0 s", TicketDurationText(0));
  EXPECT_EQ("0 s", TicketDurationText(-5));
  EXPECT_EQ("—", TicketTimeText(0));
  EXPECT_EQ("09 Oct 08:53", TicketTimeText(kNow));
}

TEST(TicketTexts, TabIdsAndLinks) {
  const struct {
    const char* text;
    std::vector<int64_t> ids;
  } cases[] = {
      {"5,5, 7,abc,-3", {5, 7}}, {"", {}},          {",, ,", {}},        {"12x,3", {12, 3}},
      {"+4,0,4", {4}},           {"1 2,3", {1, 3}}, {"99999999999999999999", {INT64_MAX}},
  };
  for (const auto& c : cases) {
    std::vector<int64_t> ids{42};
    ParseTabIds(c.text, &ids);
    EXPECT_EQ(c.ids, ids) << c.text;
  }
  EXPECT_EQ("5,7", JoinIds({5, 7}));
  EXPECT_EQ("", JoinIds({}));
  EXPECT_EQ("/tickets", TicketQueueLink("active", ""));
  EXPECT_EQ("/tickets", TicketQueueLink("", ""));
  EXPECT_EQ("/tickets?filter=all&amp;tabs=5,7", TicketQueueLink("all", "5,7"));
  EXPECT_EQ("/tickets?tabs=5", TicketQueueLink("active", "5"));
  EXPECT_EQ("", JoinQueryParts("", ""));
  EXPECT_EQ("?b", JoinQueryParts("", "b"));
  EXPECT_EQ("?a&amp;b", JoinQueryParts("a", "b"));
}

TEST(TicketTexts, ClearedWithinADayIsCountedToTheSecond) {
  nv_ticket_page_row_t r;
  r.state = "cleared";
  r.cleared_at = kNow - 86400;
  EXPECT_TRUE(TicketMatchesFilter(r, "cleared24", kNow));
  EXPECT_TRUE(TicketMatchesFilter(r, "all", kNow));
  EXPECT_FALSE(TicketMatchesFilter(r, "active", kNow));
  r.cleared_at = kNow - 86401;
  EXPECT_FALSE(TicketMatchesFilter(r, "cleared24", kNow));
  EXPECT_TRUE(TicketMatchesFilter(r, "all", kNow));
  r.archived = 1;
  EXPECT_FALSE(TicketMatchesFilter(r, "all", kNow));
  EXPECT_TRUE(TicketMatchesFilter(r, "archived", kNow));
}

class TicketsPage : public TicketsPages {
 protected:
  void SetUp() override {
    Utc();
    TicketsPages::SetUp();
  }
  std::string Render(const nv_ticket_page_t& page, int* rc = nullptr) {
    std::string html;
    const int r = RenderTicketsPage(Db().Db(), kTemplate, page, &html, kNow);
    if (rc) *rc = r;
    return html;
  }
  std::string Queue(const std::string& filter, std::vector<int64_t> tabs = {}, int64_t focus = 0) {
    nv_ticket_page_t p;
    p.filter = filter;
    p.tabs = std::move(tabs);
    p.focus_aid = focus;
    p.actor = "Ann <admin>";
    return Render(p);
  }
  // A set over the six filters: two active (one critical, one warning),
  // one acknowledged info, one cleared a day ago to the second, one a
  // second earlier, one archived, one suppressed.
  void Seed() {
    Device(1, "core");
    a1_ = Add({.severity = "critical", .value = "down", .raised = kNow - 100});
    a2_ = Add({.severity = "warning", .raised = kNow - 200});
    a3_ = Add({.severity = "info", .state = "acknowledged", .raised = kNow - 300});
    a4_ = Add({.state = "cleared", .raised = kNow - 90000, .cleared = kNow - 86400});
    a5_ = Add({.state = "cleared", .raised = kNow - 90000, .cleared = kNow - 86401});
    a6_ = Add({.state = "cleared", .raised = kNow - 99000, .archived = 1, .cleared = kNow - 95000});
    a7_ = Add({.state = "suppressed", .raised = kNow - 50});
  }
  int64_t a1_ = 0, a2_ = 0, a3_ = 0, a4_ = 0, a5_ = 0, a6_ = 0, a7_ = 0;
};

TEST_P(TicketsPage, SixFiltersCountTheWorkingSet) {
  Seed();
  const struct {
    const char* filter;
    const char* on;
    std::vector<int64_t> rows;
  } cases[] = {
      {"", "Active", {a1_, a2_, a3_}},
      {"ACTIVE", "Active", {a1_, a2_, a3_}},
      {"cleared", "Active", {a1_, a2_, a3_}},
      {"unacked", "Unacknowledged", {a1_, a2_}},
      {"ack", "Acknowledged", {a3_}},
      {"cleared24", "Cleared — 24 h", {a4_}},
      {"all", "All", {a1_, a2_, a3_, a4_, a5_}},
      {"archived", "Archived", {a6_}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    const std::string html = Queue(c.filter);
    for (const char* pill : {">Active 3</a>", ">Unacknowledged 2</a>", ">Acknowledged 1</a>", ">Cleared — 24 h 1</a>",
                             ">All 5</a>", ">Archived 1</a>"}) {
      EXPECT_NE(std::string::npos, html.find(pill)) << pill;
    }
    EXPECT_NE(std::string::npos, html.find("aria-current=\"true\" href=\"")) << html;
    EXPECT_EQ(1, Count(html, "tk-pill on")) << c.on;
    EXPECT_NE(std::string::npos, html.find(std::string("\">") + c.on + " ")) << c.on;
    EXPECT_EQ(static_cast<int>(c.rows.size()), Count(html, "class=\"tk-idlink st-mono\""));
    for (int64_t aid : c.rows) EXPECT_NE(std::string::npos, html.find(">NV-" + std::to_string(aid) + "</a>")) << aid;
    EXPECT_EQ(std::string::npos, html.find(">NV-" + std::to_string(a7_) + "<"));
    EXPECT_EQ(0u, html.find("Ann &lt;admin&gt;|3 active — 1 critical · 0 error · 1 warning · 1 info|"))
        << html.substr(0, 120);
  }
  const std::string active = Queue("active");
  EXPECT_NE(std::string::npos, active.find("<a class=\"tk-pill on\" aria-current=\"true\" href=\"/tickets\">Active 3</a>"));
  EXPECT_EQ(std::string::npos, active.find("&amp;filter="));
  const std::string archived = Queue("archived");
  EXPECT_NE(std::string::npos, archived.find("data-tk-archdelall=\"1\">Delete all archived (1)</button>"));
  EXPECT_NE(std::string::npos, archived.find("data-tk-archdel=\"" + std::to_string(a6_) + "\""));
  EXPECT_NE(std::string::npos, archived.find("href=\"/tickets?active=" + std::to_string(a6_) + "&amp;tabs=" +
                                             std::to_string(a6_) + "&amp;filter=archived\""));
  // Buttons by state.
  EXPECT_NE(std::string::npos, active.find("data-tk-ack=\"" + std::to_string(a1_) + "\""));
  EXPECT_NE(std::string::npos, active.find("data-tk-clear=\"" + std::to_string(a3_) + "\""));
  EXPECT_NE(std::string::npos, Queue("all").find("data-tk-reopen=\"" + std::to_string(a4_) + "\""));
  Exec("DELETE FROM nrvn_s_alert WHERE archived=1");
  EXPECT_EQ(std::string::npos, Queue("archived").find("data-tk-archdelall"));
  EXPECT_NE(std::string::npos, Queue("archived").find("Nothing here — no incidents match this filter right now."));
}

TEST_P(TicketsPage, TabsKeepListedIncidentsAndFocusOpensOneLast) {
  Seed();
  const std::string s1 = std::to_string(a1_), s2 = std::to_string(a2_);
  std::vector<int64_t> tabs;
  ParseTabIds(s1 + "," + s1 + ", " + s2 + ",abc,-3,999999", &tabs);
  std::string html = Queue("active", tabs);
  EXPECT_EQ(2, Count(html, "class=\"nv-dtab-grp\""));
  EXPECT_NE(std::string::npos, html.find("<a class=\"nv-dtab is-active\" aria-current=\"true\" href=\"/tickets?tabs=" +
                                         s1 + "," + s2 + "\">All alerts</a>"));
  EXPECT_NE(std::string::npos, html.find("aria-label=\"Close incident NV-" + s1 + " tab\" href=\"/tickets?tabs=" + s2 + "\""));
  EXPECT_EQ(std::string::npos, html.find("999999"));
  // A row already open keeps the list; another adds itself last.
  EXPECT_NE(std::string::npos, html.find("href=\"/tickets?active=" + s1 + "&amp;tabs=" + s1 + "," + s2 + "\">NV-" + s1));
  const std::string s3 = std::to_string(a3_);
  EXPECT_NE(std::string::npos,
            html.find("href=\"/tickets?active=" + s3 + "&amp;tabs=" + s1 + "," + s2 + "," + s3 + "\">NV-" + s3));
  // Focusing the third: its tab last and marked, its detail shown.
  html = Queue("all", tabs, a3_);
  EXPECT_EQ(3, Count(html, "class=\"nv-dtab-grp\""));
  EXPECT_NE(std::string::npos, html.find("<a class=\"nv-dtab mono is-active\" aria-current=\"true\" href=\"/tickets?active=" +
                                         s3 + "&amp;tabs=" + s1 + "," + s2 + "," + s3 + "&amp;filter=all\">"));
  EXPECT_NE(std::string::npos, html.find("<h2 class=\"tk-id\">NV-" + s3));
  EXPECT_NE(std::string::npos, html.find("Open full page ↗"));
  // Closing another tab stays on the focused incident.
  EXPECT_NE(std::string::npos, html.find("aria-label=\"Close incident NV-" + s1 + " tab\" href=\"/tickets?active=" + s3 +
                                         "&amp;tabs=" + s2 + "," + s3 + "&amp;filter=all\""));
  // A focus that names nothing: the queue, no tab marked.
  html = Queue("active", {}, 999999);
  EXPECT_EQ(std::string::npos, html.find("nv-dtab is-active"));
  EXPECT_EQ(std::string::npos, html.find("mono is-active"));
  EXPECT_NE(std::string::npos, html.find("tk-filters"));
}

TEST_P(TicketsPage, ArchivedAndSuppressedIncidentsOpenWhenFocused) {
  Seed();
  for (int64_t aid : {a6_, a7_}) {
    SCOPED_TRACE(aid);
    const std::string html = Queue("active", {}, aid);
    EXPECT_NE(std::string::npos, html.find("<h2 class=\"tk-id\">NV-" + std::to_string(aid))) << html.substr(0, 2000);
    // The extra row is left out of the counts.
    EXPECT_NE(std::string::npos, html.find("|3 active — 1 critical · 0 error · 1 warning · 1 info|"));
  }
  nv_ticket_page_t detail;
  detail.detail = true;
  detail.focus_aid = a7_;
  detail.filter = "active";
  int rc = 1;
  const std::string html = Render(detail, &rc);
  EXPECT_EQ(0, rc);
  EXPECT_NE(std::string::npos, html.find("<nav class=\"tk-crumb\" aria-label=\"Breadcrumb\"><a href=\"/tickets?tabs=" +
                                         std::to_string(a7_) + "\">Ticket queue</a> › <span class=\"st-mono\">NV-" +
                                         std::to_string(a7_) + "</span></nav>"));
  EXPECT_EQ(std::string::npos, html.find("Open full page"));
  EXPECT_EQ(std::string::npos, html.find("nv-dtabs"));
  detail.focus_aid = 999999;
  Render(detail, &rc);
  EXPECT_EQ(-1, rc);
  EXPECT_EQ(-1, RenderTicketsPage(nullptr, kTemplate, detail, nullptr, kNow));
}

// An incident stored as error reads ERROR in the queue, on its tab, in its
// detail and in the counts, as on every other page; only its tone is the
// critical one.
TEST_P(TicketsPage, AnErrorIncidentReadsErrorEverywhere) {
  Device(1, "core");
  const int64_t e = Add({.severity = "error", .value = "no answer", .raised = kNow - 100});
  Add({.severity = "critical", .raised = kNow - 200});
  const std::string queue = Queue("active", {e});
  EXPECT_NE(std::string::npos, queue.find("<td class=\"tk-c-sev\"><span class=\"tk-sev tk-sev-crit\">ERROR</span>"));
  EXPECT_EQ(1, Count(queue, ">CRITICAL</span>"));
  EXPECT_NE(std::string::npos, queue.find("<span class=\"nv-sr-only\">error — </span>")) << queue.substr(0, 3000);
  EXPECT_NE(std::string::npos, queue.find("|2 active — 1 critical · 1 error · 0 warning · 0 info|"));
  const std::string detail = Queue("active", {}, e);
  EXPECT_NE(std::string::npos,
            detail.find("<span class=\"nv-sr-only\"> incident</span></h2><span class=\"tk-sev tk-sev-crit\">ERROR</span>"));
  EXPECT_NE(std::string::npos, detail.find("class=\"tk-facts tk-facts-crit\""));
  EXPECT_EQ("ERROR", std::string(TicketSeverityLabel("error")));
  EXPECT_EQ("CRITICAL", std::string(TicketSeverityLabel("critical")));
  EXPECT_EQ("INFO", std::string(TicketSeverityLabel("ok")));
  EXPECT_EQ("INFO", std::string(TicketSeverityLabel("Error")));
}

TEST_P(TicketsPage, FiveHundredAndOneIncidentsListFiveHundred) {
  Device(1, "core");
  std::string values;
  for (int i = 0; i < 501; ++i) {
    if (i > 0) values += ',';
    values += "(1, 0, 'warning', 'active', " + std::to_string(kNow - 1000 - i) + ")";
  }
  Exec("INSERT INTO nrvn_s_alert (did, dpid, severity, state, raised_at) VALUES " + values);
  const std::string html = Queue("active");
  EXPECT_EQ(500, Count(html, "class=\"tk-idlink st-mono\""));
  EXPECT_NE(std::string::npos,
            html.find("|500 active — 0 critical · 0 error · 500 warning · 0 info · 500 of 501 incidents listed (most urgent "
                      "first: active before cleared, then by severity) — these counts describe the listed rows, not "
                      "the whole queue|"));
}

TEST_P(TicketsPage, TimelineMergesNotesDeliveriesRaiseAndClear) {
  Device(1, "core");
  // Run history: seeing from the raise on, but not for 20 minutes of it.
  const int64_t raised = kNow - 10000;
  const int64_t cleared = raised + 5400;
  Exec("INSERT INTO nrvn_s_watch_span (started_at, last_seen_at, tick_s, kind, cycles) VALUES (" +
       std::to_string(raised - 100) + ", " + std::to_string(raised + 1000) + ", 30, 0, 10), (" +
       std::to_string(raised + 2200) + ", " + std::to_string(kNow - 30) + ", 30, 0, 10)");
  const int64_t a = Add({.state = "cleared", .value = "99", .message = "ping lost", .raised = raised, .cleared = cleared});
  Note(a, "", "[ack] Acknowledged", raised + 60);
  Note(a, "bo", "[ack] ", raised + 120);
  Note(a, "bo", "same time as a delivery", raised + 300);
  Exec("INSERT INTO nrvn_s_notification_channel (ncid, ntype, ncname, enabled) VALUES (1, 'email', 'ops mail', 1)");
  for (const char* status : {"sent", "failed", "sent", "queued"}) {
    Exec("INSERT INTO nrvn_s_notification_log (aid, ncid, sent_at, nstatus, ndetail) VALUES (" + std::to_string(a) +
         ", 1, " + std::to_string(raised + 300) + ", '" + status + "', '')");
  }
  std::string html = Queue("all", {}, a);
  EXPECT_NE(std::string::npos, html.find("<span>Notifications</span><b>2 sent · <span class=\"tk-nfail\">1 failed</span> · "
                                         "1 queued</b>"))
      << html;
  const size_t clear = html.find("Condition recovered — cleared automatically after 1 h 30 m (unobserved for 20 m of that)");
  const size_t note = html.find("<b>bo</b> — same time as a delivery");
  const size_t delivered = html.find("Notification delivered · ops mail");
  const size_t emptyAck = html.find("<span class=\"tk-kind tk-kind-NOTE\">NOTE</span><span class=\"tk-tl-body\"><b>bo</b> — [ack] </span>");
  const size_t ack = html.find("<span class=\"tk-kind tk-kind-ACK\">ACK</span><span class=\"tk-tl-body\"><b>Operator</b> — Acknowledged</span>");
  const size_t fired = html.find("Alert fired — 99");
  ASSERT_NE(std::string::npos, clear) << html;
  ASSERT_NE(std::string::npos, note);
  ASSERT_NE(std::string::npos, delivered);
  ASSERT_NE(std::string::npos, emptyAck);
  ASSERT_NE(std::string::npos, ack);
  ASSERT_NE(std::string::npos, fired);
  EXPECT_LT(clear, note);
  EXPECT_LT(note, delivered);
  EXPECT_LT(delivered, emptyAck);
  EXPECT_LT(emptyAck, ack);
  EXPECT_LT(ack, fired);
  EXPECT_NE(std::string::npos, html.find("<b data-tk-notecount>2</b>"));
  EXPECT_NE(std::string::npos, html.find("Observed:</strong> ping lost · value 99 · fired "));
  EXPECT_NE(std::string::npos, html.find("<span>Cleared by</span><b>automatically</b>"));
  EXPECT_NE(std::string::npos, html.find("data-tk-reopen=\"" + std::to_string(a) + "\""));
  EXPECT_EQ(std::string::npos, html.find("data-tk-assign"));
  // With the whole span seen, no remark.
  Exec("DELETE FROM nrvn_s_watch_span");
  Exec("INSERT INTO nrvn_s_watch_span (started_at, last_seen_at, tick_s, kind, cycles) VALUES (" +
       std::to_string(raised - 100) + ", " + std::to_string(kNow - 30) + ", 30, 0, 10)");
  html = Queue("all", {}, a);
  EXPECT_NE(std::string::npos, html.find("cleared automatically after 1 h 30 m</span>"));
}

TEST_P(TicketsPage, ClearEntryFollowsTheLastReopening) {
  Device(1, "core");
  const int64_t raised = kNow - 5000;
  const int64_t a = Add({.state = "cleared", .raised = raised, .cleared = kNow - 100});
  Note(a, "ann", "[cleared] Cleared by ann.", raised + 100);
  // Cleared by hand only: no second entry.
  std::string html = Queue("all", {}, a);
  EXPECT_EQ(1, Count(html, "tk-kind-CLEARED\""));
  // Reopened afterwards and cleared automatically: that clear is shown too.
  Note(a, "ann", "[reopened] Reopened by ann. The alert is active again.", raised + 200);
  html = Queue("all", {}, a);
  EXPECT_EQ(2, Count(html, "tk-kind-CLEARED\""));
  EXPECT_NE(std::string::npos, html.find("Condition recovered — cleared automatically after"));
  EXPECT_NE(std::string::npos, html.find("<span class=\"tk-kind tk-kind-SYSTEM\">SYSTEM</span>"));
  // Notes of one second read newest first, like the rest.
  const int64_t b = Add({.raised = raised});
  for (const char* body : {"first", "second", "third"}) Note(b, "ann", body, kNow - 10);
  html = Queue("all", {}, b);
  const size_t third = html.find("— third<");
  const size_t second = html.find("— second<");
  const size_t first = html.find("— first<");
  ASSERT_NE(std::string::npos, first);
  EXPECT_LT(third, second);
  EXPECT_LT(second, first);
}

TEST_P(TicketsPage, APlaceholderInANoteIsShownAsWritten) {
  Device(1, "{{SUMMARY}}");
  const int64_t a = Add({.message = "<b>{{TABSTRIP}}</b>"});
  Note(a, "{{USER}}", "see {{CONTENT}} & {{V}}", kNow - 5);
  const std::string html = Queue("active", {}, a);
  EXPECT_NE(std::string::npos, html.find("<b>{{USER}}</b> — see {{CONTENT}} &amp; {{V}}"));
  EXPECT_NE(std::string::npos, html.find("&lt;b&gt;{{TABSTRIP}}&lt;/b&gt;"));
  EXPECT_EQ(1, Count(html, "tk-grid"));
}

TEST_P(TicketsPage, ButtonsFollowTheCallersTier) {
  Seed();
  nv_ticket_page_t p;
  const struct {
    int rank;
    const char* filter;
    int64_t focus;
    int acks, clears, reopens, deletes, deleteAll, assigns;
  } cases[] = {
      {1, "all", 0, 2, 0, 0, 0, 0, 0}, {2, "all", 0, 2, 1, 2, 0, 0, 0}, {3, "all", 0, 2, 1, 2, 0, 0, 0},
      {1, "archived", 0, 0, 0, 0, 0, 0, 0}, {2, "archived", 0, 0, 0, 0, 0, 0, 0},
      {3, "archived", 0, 0, 0, 0, 1, 1, 0},
      {1, "all", a1_, 1, 0, 0, 0, 0, 1}, {2, "all", a1_, 1, 1, 0, 0, 0, 1},
      {1, "all", a4_, 0, 0, 0, 0, 0, 0}, {2, "all", a4_, 0, 0, 1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rank) + " " + c.filter + " " + std::to_string(c.focus));
    p.filter = c.filter;
    p.focus_aid = c.focus;
    p.tier_rank = c.rank;
    const std::string html = Render(p);
    EXPECT_EQ(c.acks, Count(html, "data-tk-ack="));
    EXPECT_EQ(c.clears, Count(html, "data-tk-clear="));
    EXPECT_EQ(c.reopens, Count(html, "data-tk-reopen="));
    EXPECT_EQ(c.deletes, Count(html, "data-tk-archdel="));
    EXPECT_EQ(c.deleteAll, Count(html, "data-tk-archdelall="));
    EXPECT_EQ(c.assigns, Count(html, "data-tk-assign="));
  }
}

TEST_P(TicketsPage, AnEventIncidentIsNamedByItsMessage) {
  Device(1, "core");
  const int64_t a = Add({.value = "norvane:monitor.offline", .message = "The network is down"});
  Add({.value = "12:30", .message = "clock drift"});
  Add({.value = "", .message = "only a message"});
  const std::string html = Queue("active");
  EXPECT_NE(std::string::npos, html.find("<span class=\"tk-alert-t\">The network is down</span>"));
  EXPECT_NE(std::string::npos, html.find("<span class=\"tk-alert-t\">12:30</span>"));
  EXPECT_NE(std::string::npos, html.find("<span class=\"tk-alert-t\">only a message</span>"));
  const std::string detail = Queue("active", {}, a);
  EXPECT_NE(std::string::npos, detail.find("<div class=\"tk-facts-msg\">The network is down</div>"));
  EXPECT_NE(std::string::npos, detail.find("remote device polling is paused fleet-wide"));
  // Without a message the key is named in words, and it is never a value.
  const int64_t bare = Add({.value = "norvane:device.down", .message = ""});
  EXPECT_NE(std::string::npos, Queue("active").find("<span class=\"tk-alert-t\">device down</span>"));
  const std::string bareDetail = Queue("active", {}, bare);
  EXPECT_NE(std::string::npos, bareDetail.find("<div class=\"tk-facts-msg\">device down</div>")) << bareDetail;
  EXPECT_EQ(std::string::npos, bareDetail.find("norvane:")) << bareDetail;
  EXPECT_EQ(std::string::npos, detail.find("norvane:")) << detail;
}

// A refused connection is a failed collection: the queue, the facts and
// the raise entry say so and why, never "condition breached".
TEST_P(TicketsPage, AFailedCollectionSaysWhyNotConditionBreached) {
  Device(1, "core");
  const int64_t a = Add({.severity = "error", .message = "error: Connection refused by 127.0.0.1 port 22"});
  const std::string queue = Queue("active");
  EXPECT_NE(std::string::npos,
            queue.find("<span class=\"tk-alert-t\">collection failed: Connection refused by 127.0.0.1 port 22</span>"))
      << queue;
  const std::string detail = Queue("active", {}, a);
  EXPECT_EQ(std::string::npos, detail.find("condition breached"));
  EXPECT_NE(std::string::npos, detail.find("<div class=\"tk-facts-msg\">collection failed: Connection refused by "
                                           "127.0.0.1 port 22</div>"));
  EXPECT_NE(std::string::npos, detail.find("Alert fired — collection failed: Connection refused by 127.0.0.1 port 22"));
}

// The canary's all-clear, as the canary writes it through the real sink:
// its ticket says it is an all-clear to acknowledge, which closes by age
// (or only by hand when the age rule is off), and shows the outage's two
// times as the console's other times; the offline incident it followed
// was closed when the network came back.
TEST_P(TicketsPage, TheNetworkAllClearIsANoticeToAcknowledgeWithItsTimesInLocalTime) {
  Utc();
  Exec(std::string("INSERT INTO nrvn_s_device (did, guid, display_name, primary_address, status, is_monitored, "
                   "is_custom) VALUES (1, '") +
       kSelfDeviceGuid + "', 'this server', '127.0.0.1', 'up', 1, 0)");
  CEventAlertSink sink;
  sink.Init(nullptr, Db().Db(), 3);
  CanaryState state;
  testing::internal::CaptureStdout();
  EXPECT_EQ(1, NetworkCanaryCheck(Db().Db(), &sink, true, &state, kNow - 400));
  EXPECT_EQ(1, NetworkCanaryCheck(Db().Db(), &sink, false, &state, kNow - 100));
  testing::internal::GetCapturedStdout();
  const int64_t offline = Int("SELECT aid FROM nrvn_s_alert WHERE triggered_value='norvane:monitor.offline'");
  const int64_t allClear = Int("SELECT aid FROM nrvn_s_alert WHERE triggered_value='norvane:monitor.online'");
  EXPECT_EQ("cleared", Text("SELECT state FROM nrvn_s_alert WHERE aid=" + std::to_string(offline)));
  EXPECT_EQ(kNow - 100, Int("SELECT cleared_at FROM nrvn_s_alert WHERE aid=" + std::to_string(offline)));

  const std::string detail = Queue("active", {}, allClear);
  EXPECT_NE(std::string::npos,
            detail.find("<div class=\"tk-facts-msg\">monitoring host network restored \xE2\x80\x94 remote monitoring was blind "
                        "for 5 m (from 09 Oct 08:46 to 09 Oct 08:51); frozen sensors have resumed</div>"))
      << detail;
  EXPECT_EQ(std::string::npos, detail.find(", unix)"));
  EXPECT_EQ(std::string::npos, detail.find("value norvane:")) << "the key is no reading";
  EXPECT_EQ(std::string::npos, detail.find("the moment the condition recovers"));
  EXPECT_NE(std::string::npos,
            detail.find("This is an all-clear, not a problem: it tells that the monitoring host’s network came back "
                        "and that monitoring resumed, so there is no condition left to recover. Acknowledge it once "
                        "you have read it. Norvane closes it by itself once it is 60 m old, or you can clear it by "
                        "hand."));
  nv_ticket_page_t noAge;
  noAge.focus_aid = allClear;
  noAge.event_alert_max_age = 0;
  EXPECT_NE(std::string::npos, Render(noAge).find("It stays open until someone clears it: this server keeps event "
                                                  "alerts open without a time limit (eventalertmaxage 0)."));
  // The offline ticket recovered; the all-clear, once closed by its age,
  // says it was closed, not that a condition recovered.
  EXPECT_NE(std::string::npos,
            Queue("all", {}, offline).find("Condition recovered — cleared automatically after 5 m"));
  Exec("UPDATE nrvn_s_alert SET state='cleared', cleared_at=" + std::to_string(kNow + 3500) +
       " WHERE aid=" + std::to_string(allClear));
  const std::string closed = Queue("all", {}, allClear);
  EXPECT_NE(std::string::npos,
            closed.find("Closed automatically after 60 m — an all-clear is kept open for a set time only"))
      << closed;
  EXPECT_EQ(std::string::npos, closed.find("Condition recovered"));
}

TEST_P(TicketsPage, QueueAndDetailMatchTheirGoldenHtml) {
  if (GetParam() != CDBU::kSqlite) GTEST_SKIP() << "one dialect is enough for the markup";
  Seed();
  Exec("UPDATE nrvn_s_alert SET held_at=" + std::to_string(kNow - 40) + " WHERE aid=" + std::to_string(a2_));
  Exec("INSERT INTO nrvn_s_alert (did, dpid, severity, state, raised_at, suppressed_by) VALUES (2, 0, 'warning', "
       "'suppressed', " + std::to_string(kNow - 20) + ", 1)");
  Exec("UPDATE nrvn_s_alert SET assigned_to=" + std::to_string(Uid("mid")) + ", acknowledged_at=" +
       std::to_string(kNow - 250) + " WHERE aid=" + std::to_string(a3_));
  Note(a1_, "ann", "checked the uplink", kNow - 30);
  nv_ticket_page_t detail;
  detail.detail = true;
  detail.focus_aid = a1_;
  detail.actor = "ann";
  const struct {
    const char* name;
    std::string html;
  } pages[] = {{"queue", Queue("all", {a1_, a3_})}, {"detail", Render(detail)}};
  for (const auto& p : pages) {
    const std::string path = nvtest::SourceFile(std::string("tests/pages/golden/tickets-") + p.name + ".html");
    if (getenv("NV_WRITE_GOLDEN")) {
      std::ofstream(path, std::ios::binary) << p.html;
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream want;
    want << in.rdbuf();
    EXPECT_EQ(want.str(), p.html) << path;
  }
}

NV_ENGINE_DIALECTS(TicketsPage);

}  // namespace
