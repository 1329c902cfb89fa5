// The WMI sensor logic over a scripted backend with its own clock: the
// query texts, the outcome of every kind of run with its text and note,
// rows as readings, the reconnect-once rule and the shortened wait after a
// time-out earlier in the collection. No waiting: the backend's clock moves.
#include "protocols/wmi/wmi_run.h"

#include <gtest/gtest.h>

#include <tuple>

#include "collect/collect_context.h"
#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "protocols/wmi/wmi_failure_text.h"
#include "tests/protocols/wmi/scripted_collect_backend.h"

namespace {

using wmitest::CScriptedCollectBackend;
using wmitest::ScriptedConnect;
using wmitest::ScriptedQuery;
using wmitest::ScriptedRow;

constexpr int32_t kDisconnected = static_cast<int32_t>(0x80010108u);
const std::string kTimedOutText = WmiHresultText(static_cast<uint32_t>(WBEM_S_TIMEDOUT));

CollectJob Job(const std::string& cls, const std::string& prop, const std::string& cfg = "") {
  CollectJob job;
  job.method = "wmi";
  job.address = "10.0.0.5";
  job.wmi_class = cls;
  job.wmi_prop = prop;
  job.cfg = cfg;
  return job;
}

ScriptedRow Row(std::vector<std::pair<std::string, std::string>> props, int64_t after = 0) {
  return ScriptedRow{after, std::move(props)};
}

struct Ran {
  int rc = 0;
  std::vector<nv_reading_t> out;
  CollectNote note;
  WmiThreadOutcome outcome;
};

// One run inside a collection with deadline ms from now (0: none).
Ran RunIn(CScriptedCollectBackend& backend, const CollectJob& job, int64_t deadlineMs = 0,
          const WmiCollectorContext* context = nullptr, const volatile uint8_t* stop = nullptr) {
  Ran r;
  BeginCollectContext(stop, deadlineMs > 0 ? CollectNowMs() + deadlineMs : 0, deadlineMs > 0 ? deadlineMs : -1);
  ClearCollectNote();
  r.rc = RunWmiJob(&backend, context, job, &r.out);
  TakeCollectNote(&r.note);
  EndCollectContext();
  r.outcome = ThreadWmiOutcome();
  return r;
}

TEST(WmiNumberFromText, TheTextRules) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  const Case cases[] = {
      {" 42.5 \r\n", true, 42.5}, {"TRUE", true, 1}, {"False", true, 0}, {"12abc", true, 12},
      {"abc", false, 0},          {"", false, 0},    {"   ", false, 0},  {"1e999", false, 0},
      {"nan", false, 0},          {"-7", true, -7},  {"0x10", false, 0}, {"1e3", true, 1000},
  };
  for (const Case& c : cases) {
    double v = -99;
    EXPECT_EQ(c.ok, WmiNumberFromText(c.text, &v)) << c.text;
    EXPECT_EQ(c.ok ? c.value : -99, v) << c.text;
  }
  EXPECT_FALSE(WmiNumberFromText("1", nullptr));
}

TEST(WmiQueryText, SelectListsNamespacesAndKeys) {
  struct Case {
    CollectJob job;
    std::string query;
  };
  CollectJob own = Job("Win32_Service", "State");
  own.wql = "  SELECT * FROM Win32_Process  ";
  CollectJob filtered = Job("Win32_LogicalDisk", "FreeSpace", "wmi_key=DeviceID;wmi_pct_of=Size");
  filtered.wmi_filter = " DriveType=3 ";
  const Case cases[] = {
      {Job("Win32_OperatingSystem", "FreePhysicalMemory"), "SELECT FreePhysicalMemory FROM Win32_OperatingSystem"},
      {filtered, "SELECT FreeSpace,DeviceID,Size FROM Win32_LogicalDisk WHERE DriveType=3"},
      {Job("Win32_Service", "Name", "wmi_key=Name"), "SELECT Name FROM Win32_Service"},
      {Job("C", "P", "wmi_key=K;wmi_pct_of=K"), "SELECT P,K FROM C"},
      {Job("C", "P", "wmi_key=k"), "SELECT P,k FROM C"},
      {Job("C", ""), "SELECT * FROM C"},
      {Job("C", "P", "wql= SELECT X FROM Y "), "SELECT X FROM Y"},
      {own, "SELECT * FROM Win32_Process"},
      {Job(" ", "P"), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.query, BuildWmiQuery(c.job)) << c.query;

  CollectJob job = Job("C", "P");
  job.wmi_user = "svc-mon";
  job.wmi_pass = "pw";
  WmiCollectorContext defaults;
  defaults.user = "global";
  defaults.password = "gpw";
  std::string user, password, ns, key;
  bool local = true;
  WmiConnectionParams(job, defaults, &user, &password, &local, &ns, &key);
  EXPECT_EQ("10.0.0.5\\root\\cimv2|svc-mon", key);
  EXPECT_FALSE(local);
  job.wmi_user.clear();
  job.wmi_ns = " root\\WMI ";
  WmiConnectionParams(job, defaults, &user, &password, &local, &ns, &key);
  EXPECT_EQ("10.0.0.5\\root\\WMI|global", key);
  EXPECT_EQ("gpw", password);
  job.address = "127.0.0.1";
  WmiConnectionParams(job, defaults, &user, &password, &local, &ns, &key);
  EXPECT_TRUE(local);
  EXPECT_EQ("", user);
  EXPECT_EQ("", password);
  EXPECT_EQ("127.0.0.1\\root\\WMI|", key);
}

// Every failure kind: result, the text's start, the note's code.
TEST(WmiRunOutcomes, EveryFailureWithItsTextAndNoteCode) {
  struct Case {
    const char* name;
    CollectJob job;
    bool com;
    ScriptedConnect connect;
    ScriptedQuery query;
    int64_t deadline;
    int rc;
    std::string text;  // the text's start
    int code;
  };
  const CollectJob os = Job("Win32_OperatingSystem", "FreePhysicalMemory");
  auto refused = [](int32_t hr, const std::string& error = "") { return ScriptedConnect{hr, false, error}; };
  const ScriptedQuery rows{0, {Row({{"FreePhysicalMemory", "1024"}})}, WMI_S_FALSE};
  const Case cases[] = {
      {"no class, no query", Job("", "P"), true, {}, rows, 0, -1,
       "This WMI sensor names no class and no query, so there is nothing to ask", 3},
      {"COM", os, false, {}, rows, 0, -1, "COM initialisation failed on the poll thread", 3},
      {"too little", os, true, {}, rows, 600, -3, "Not asked: only ", 3},
      {"stopped connect", os, true, refused(WMIHS_E_STOPPED, "Not answered: stopped"), rows, 0, -3,
       "Not answered: stopped", 3},
      {"no answer", os, true, refused(WMIHS_E_NO_ANSWER, "No answer: the WMI connection"), rows, 0, -1,
       "No answer: the WMI connection", 2},
      {"TCP/135", os, true, refused(WMIHS_E_TCP135_UNREACHABLE, "TCP/135 unreachable"), rows, 0, -1,
       "TCP/135 unreachable", 2},
      {"not asked", os, true, refused(WMIHS_E_NOT_ASKED, "Not asked: this sensor's poll window"), rows, 0, -3,
       "Not asked: this sensor's poll window", 5},
      {"limit", os, true, refused(WMIHS_E_LIMIT, "Not asked: 64 WMI connection"), rows, 0, -3,
       "Not asked: 64 WMI connection", 3},
      {"access denied, no layer text", os, true, refused(static_cast<int32_t>(0x80070005u)), rows, 0, -1,
       "Access denied (E_ACCESSDENIED)", 3},
      {"remembered failure", os, true, refused(static_cast<int32_t>(0x800706BAu), "remembered sentence"), rows, 0, -1,
       "remembered sentence", 2},
      {"invalid query", os, true, {}, {WBEM_E_INVALID_QUERY, {}, WMI_S_FALSE}, 0, -1,
       "That WQL query is not valid (WBEM_E_INVALID_QUERY)", 3},
      {"timed out before any row", Job("Win32_Service", "State"), true, {}, {0, {}, WBEM_S_TIMEDOUT}, 0, -1,
       "Timed out after 10000 ms waiting for the first row of Win32_Service (WMI wait 10000 ms) - " + kTimedOutText, 1},
      {"cut to the interval", Job("Win32_Service", "State"), true, {}, {0, {}, WBEM_S_TIMEDOUT}, 5000, -3,
       "Timed out after ", 1},
      {"rows, no number", os, true, {}, {0, {Row({{"FreePhysicalMemory", "n/a"}})}, WMI_S_FALSE}, 0, -1,
       "The query ran and matched 1 row(s) of Win32_OperatingSystem in root\\cimv2, but property "
       "'FreePhysicalMemory' held no number that could be read.",
       3},
      {"query failed", os, true, {}, {0, {}, static_cast<int32_t>(0x80041003u)}, 0, -1,
       "WMI namespace access denied (WBEM_E_ACCESS_DENIED)", 3},
  };
  for (const Case& c : cases) {
    CScriptedCollectBackend backend;
    backend.com = c.com;
    backend.connects.push_back(c.connect);
    backend.queries.push_back(c.query);
    const Ran r = RunIn(backend, c.job, c.deadline);
    EXPECT_EQ(c.rc, r.rc) << c.name;
    EXPECT_EQ(0u, r.outcome.text.find(c.text)) << c.name << ": " << r.outcome.text;
    EXPECT_EQ(c.code, r.note.code) << c.name;
    EXPECT_EQ(ClipUtf8Text(r.outcome.text), r.note.reason) << c.name;
    EXPECT_TRUE(r.out.empty()) << c.name;
  }
  // What the runs left besides: the connection forgotten after a refused
  // query, nothing asked of the host when not asked, the cut text.
  CScriptedCollectBackend refusedQuery;
  refusedQuery.queries.push_back({WBEM_E_INVALID_QUERY, {}, WMI_S_FALSE});
  RunIn(refusedQuery, os);
  EXPECT_EQ((std::vector<std::string>{"connect 10.0.0.5\\root\\cimv2| force=0",
                                      "exec SELECT FreePhysicalMemory FROM Win32_OperatingSystem",
                                      "forget 10.0.0.5\\root\\cimv2|"}),
            refusedQuery.calls);
  CScriptedCollectBackend notAsked;
  notAsked.connects.push_back(refused(WMIHS_E_NOT_ASKED));
  const Ran n = RunIn(notAsked, os);
  EXPECT_EQ(WMIHS_E_NOT_ASKED, n.outcome.timing.final_hr);
  EXPECT_EQ(WmiHresultText(static_cast<uint32_t>(WMIHS_E_NOT_ASKED)), n.outcome.text);
  CScriptedCollectBackend cut;
  cut.queries.push_back({0, {}, WBEM_S_TIMEDOUT});
  const Ran c = RunIn(cut, Job("Win32_Service", "State"), 5000);
  EXPECT_TRUE(c.outcome.timing.cut_to_interval);
  EXPECT_LE(c.outcome.timing.wait_ms, 4500);
  EXPECT_NE(std::string::npos, c.outcome.text.find(", cut to what was left of this sensor's poll interval) - "
                                                    "lengthen the interval if this repeats"))
      << c.outcome.text;
  const volatile uint8_t stop = 1;
  CScriptedCollectBackend stopping;
  const Ran s = RunIn(stopping, os, 0, nullptr, &stop);
  EXPECT_EQ(-3, s.rc);
  EXPECT_EQ("Not asked: the service is stopping, so no WMI query was started", s.outcome.text);
  EXPECT_TRUE(stopping.calls.empty());
}

TEST(WmiRunReadings, ValuesInstancesMapsPercentagesCountsAndLists) {
  struct Case {
    const char* name;
    CollectJob job;
    std::vector<ScriptedRow> rows;
    int32_t endHr;
    int rc;
    std::vector<std::tuple<std::string, double>> readings;  // instance (= label), value
    std::vector<std::string> failedKeys;
    std::string firstMessage;
    bool published;
  };
  const Case cases[] = {
      {"one value", Job("Win32_OperatingSystem", "FreePhysicalMemory"), {Row({{"FreePhysicalMemory", "1024"}})},
       WMI_S_FALSE, 0, {{"", 1024}}, {}, "", false},
      {"label", Job("Win32_OperatingSystem", "FreePhysicalMemory", "wmi_label= Free "),
       {Row({{"FreePhysicalMemory", "7"}})}, WMI_S_FALSE, 0, {{" Free ", 7}}, {}, "", false},
      {"first non-system property", Job("Win32_X", ""), {Row({{"A", "7"}, {"B", "9"}})}, WMI_S_FALSE, 0,
       {{"", 7}}, {}, "", false},
      {"only the first row without a key", Job("C", "V"), {Row({{"V", "1"}}), Row({{"V", "2"}})}, WMI_S_FALSE, 0,
       {{"", 1}}, {}, "", false},
      {"keys, one without a number", Job("Win32_Service", "Load", "wmi_key=Name"),
       {Row({{"Load", "1"}, {"Name", "A"}}), Row({{"Load", "x"}, {"Name", "B"}}), Row({{"Load", "3"}, {"Name", "C"}})},
       WMI_S_FALSE, 0, {{"A", 1}, {"C", 3}}, {"B"}, "Win32_Service returned B with no number in Load", true},
      {"keys of a million and more", Job("C", "V", "wmi_key=Id"),
       {Row({{"V", "1"}, {"Id", "12345678"}}), Row({{"V", "2"}, {"Id", "12345679"}})}, WMI_S_FALSE, 0,
       {{"12345678", 1}, {"12345679", 2}}, {}, "", false},
      {"map Running", Job("Win32_Service", "State", "map=Running:1,*:0"), {Row({{"State", "Running"}})}, WMI_S_FALSE,
       0, {{"", 1}}, {}, "", false},
      {"map default", Job("Win32_Service", "State", "map=Running:1,*:0"), {Row({{"State", "Stopped"}})}, WMI_S_FALSE,
       0, {{"", 0}}, {}, "", false},
      {"no map", Job("Win32_Service", "State"), {Row({{"State", "Running"}})}, WMI_S_FALSE, -1, {}, {}, "", true},
      {"percent of", Job("Win32_LogicalDisk", "FreeSpace", "wmi_key=DeviceID;wmi_pct_of=Size"),
       {Row({{"FreeSpace", "25"}, {"DeviceID", "C:"}, {"Size", "200"}}),
        Row({{"FreeSpace", "5"}, {"DeviceID", "D:"}, {"Size", "0"}})},
       WMI_S_FALSE, 0, {{"C:", 12.5}}, {"D:"},
       "Win32_LogicalDisk returned D: with no usable Size to divide by (empty or 0)", true},
      {"count", Job("Win32_Process", "", "wmi_count=1"), std::vector<ScriptedRow>(37, Row({{"Name", "p"}})),
       WMI_S_FALSE, 0, {{"", 37}}, {}, "", false},
      {"no rows", Job("Win32_Fan", "Speed"), {}, WMI_S_FALSE, -2, {}, {}, "", true},
      {"rows then a time-out, keyed", Job("C", "V", "wmi_key=K"), {Row({{"V", "1"}, {"K", "a"}})}, WBEM_S_TIMEDOUT, 0,
       {{"a", 1}}, {}, "", false},
  };
  for (const Case& c : cases) {
    CScriptedCollectBackend backend;
    backend.queries.push_back({0, c.rows, c.endHr});
    const Ran r = RunIn(backend, c.job);
    EXPECT_EQ(c.rc, r.rc) << c.name << ": " << r.outcome.text;
    ASSERT_EQ(c.readings.size(), r.out.size()) << c.name;
    for (size_t i = 0; i < r.out.size(); ++i) {
      EXPECT_EQ(std::get<0>(c.readings[i]), r.out[i].instance) << c.name;
      EXPECT_EQ(std::get<0>(c.readings[i]), r.out[i].label) << c.name;
      EXPECT_DOUBLE_EQ(std::get<1>(c.readings[i]), r.out[i].value) << c.name;
    }
    EXPECT_EQ(c.failedKeys, r.note.missing_instances) << c.name;
    EXPECT_EQ(c.failedKeys, r.note.missing_labels) << c.name;
    if (!c.firstMessage.empty()) {
      ASSERT_EQ(1u, r.note.missing_reasons.size()) << c.name;
      EXPECT_EQ(c.firstMessage, r.note.missing_reasons[0]) << c.name;
    }
    if (c.rc == 0 && c.published) {
      EXPECT_EQ(0, r.note.code) << c.name;
    }
    // A note that was not published is the empty one the pool takes.
    EXPECT_EQ(c.published ? 10000 : 0, r.note.wmi_wait_ms) << c.name;
  }
  CScriptedCollectBackend fan;
  fan.queries.push_back({0, {}, WMI_S_FALSE});
  EXPECT_EQ(
      "The query ran and matched no rows: Win32_Fan has no instances in root\\cimv2 on this host - the credential and "
      "the class are fine. This is normal for Win32_Fan, which most machines do not populate.",
      RunIn(fan, Job("Win32_Fan", "Speed")).outcome.text);
  // A count cut by the deadline gives no reading.
  CScriptedCollectBackend slow;
  slow.queries.push_back({0, {Row({{"N", "1"}}, 0), Row({{"N", "1"}}, 100), Row({{"N", "1"}}, 20000)}, WMI_S_FALSE});
  const Ran counted = RunIn(slow, Job("Win32_Process", "", "wmi_count=1"));
  EXPECT_EQ(-1, counted.rc);
  EXPECT_TRUE(counted.out.empty());
  EXPECT_EQ("Timed out after 10000 ms counting Win32_Process (2 counted before the deadline, so the count is "
            "incomplete) (WMI wait 10000 ms) - " + kTimedOutText,
            counted.outcome.text);
  EXPECT_EQ(1, counted.note.code);
}

TEST(WmiRunTiming, AFirstTimeOutShortensTheNextRunsOfTheCollectionTo2000Ms) {
  BeginCollectContext(nullptr, 0, -1);
  CScriptedCollectBackend first;
  first.queries.push_back({0, {}, WBEM_S_TIMEDOUT});
  std::vector<nv_reading_t> out;
  const CollectJob job = Job("Win32_Service", "State");
  EXPECT_EQ(-1, RunWmiJob(&first, nullptr, job, &out));
  EXPECT_EQ(static_cast<int64_t>(CollectSerial()), WmiTimedOutSerial());
  EXPECT_EQ(10000, ThreadWmiOutcome().timing.first_answer_ms);
  CScriptedCollectBackend second;
  second.queries.push_back({0, {}, WBEM_S_TIMEDOUT});
  EXPECT_EQ(-1, RunWmiJob(&second, nullptr, job, &out));
  const WmiThreadOutcome& o = ThreadWmiOutcome();
  EXPECT_TRUE(o.timing.shortened);
  EXPECT_EQ(2000, o.timing.wait_ms);
  EXPECT_EQ("Timed out after 2000 ms waiting for the first row of Win32_Service (WMI wait 2000 ms, shortened: an "
            "earlier WMI query to this device already timed out this cycle) - " + kTimedOutText,
            o.text);
  // Row slices: each NextRow waits at most the slice.
  EXPECT_EQ(500, second.waits.front());
  EndCollectContext();
  // The next collection waits in full again.
  BeginCollectContext(nullptr, 0, -1);
  CScriptedCollectBackend third;
  third.queries.push_back({0, {}, WBEM_S_TIMEDOUT});
  RunWmiJob(&third, nullptr, job, &out);
  EXPECT_EQ(10000, ThreadWmiOutcome().timing.wait_ms);
  EndCollectContext();
  // A formatted performance class waits at least 5000 ms.
  WmiCollectorContext shortWait;
  shortWait.timeout_ms = 1000;
  CScriptedCollectBackend perf;
  perf.queries.push_back({0, {}, WBEM_S_TIMEDOUT});
  Ran p = RunIn(perf, Job("Win32_PerfFormattedData_PerfOS_Processor", "PercentProcessorTime"), 0, &shortWait);
  EXPECT_EQ(5000, p.outcome.timing.wait_ms);
  EXPECT_EQ(5000, p.note.wmi_wait_ms);
}

TEST(WmiRunReconnect, OnceWithForceForABrokenReusedConnectionOnly) {
  const CollectJob job = Job("Win32_OperatingSystem", "FreePhysicalMemory");
  const ScriptedQuery answer{0, {Row({{"FreePhysicalMemory", "5"}})}, WMI_S_FALSE};
  // Reused and refused with a disconnect: forget, connect with force, ask again.
  CScriptedCollectBackend reused;
  reused.connects = {{0, true, ""}, {0, false, ""}};
  reused.queries = {{kDisconnected, {}, WMI_S_FALSE}, answer};
  const Ran r = RunIn(reused, job);
  EXPECT_EQ(0, r.rc);
  EXPECT_EQ((std::vector<std::string>{"connect 10.0.0.5\\root\\cimv2| force=0", "exec " + BuildWmiQuery(job),
                                      "forget 10.0.0.5\\root\\cimv2|", "connect 10.0.0.5\\root\\cimv2| force=1",
                                      "exec " + BuildWmiQuery(job), "end"}),
            reused.calls);
  EXPECT_EQ(1, r.note.reconnected);
  EXPECT_EQ(1, r.note.answered_after_reconnect);
  EXPECT_EQ(0u, r.note.reason.find("Answered only after one reconnect: the cached WMI connection had failed ("))
      << r.note.reason;
  // A disconnect while waiting for the first row reconnects too.
  CScriptedCollectBackend inRows;
  inRows.connects = {{0, true, ""}, {0, false, ""}};
  inRows.queries = {{0, {}, kDisconnected}, answer};
  EXPECT_EQ(0, RunIn(inRows, job).rc);
  // A fresh connection is not reconnected; after a row there is none either.
  CScriptedCollectBackend fresh;
  fresh.queries = {{kDisconnected, {}, WMI_S_FALSE}, answer};
  const Ran f = RunIn(fresh, job);
  EXPECT_EQ(-1, f.rc);
  EXPECT_EQ(2, f.note.code);
  EXPECT_EQ(0, f.note.reconnected);
  CScriptedCollectBackend afterRow;
  afterRow.connects = {{0, true, ""}};
  afterRow.queries = {{0, {Row({{"FreePhysicalMemory", "n/a"}, {"K", "a"}})}, kDisconnected}, answer};
  const Ran a = RunIn(afterRow, Job("Win32_OperatingSystem", "FreePhysicalMemory", "wmi_key=K"));
  EXPECT_EQ(-1, a.rc);
  EXPECT_EQ(0, a.note.reconnected);
  // Less than half the collection's budget left: no reconnect.
  CScriptedCollectBackend late;
  late.connects = {{0, true, ""}};
  late.queries = {{kDisconnected, {}, WMI_S_FALSE}, answer};
  BeginCollectContext(nullptr, CollectNowMs() + 10000, 30000);
  std::vector<nv_reading_t> out;
  EXPECT_EQ(-1, RunWmiJob(&late, nullptr, job, &out));
  EndCollectContext();
  EXPECT_FALSE(ThreadWmiOutcome().timing.reconnected);
  // The reconnect fails: both causes in the text.
  CScriptedCollectBackend both;
  both.connects = {{0, true, ""}, {static_cast<int32_t>(0x80070005u), false, ""}};
  both.queries = {{kDisconnected, {}, WMI_S_FALSE}};
  const Ran b = RunIn(both, job);
  EXPECT_EQ(-1, b.rc);
  EXPECT_EQ("The cached WMI connection failed (" + WmiHresultText(0x80010108u) +
                ") and reconnecting failed too: " + WmiHresultText(0x80070005u),
            b.outcome.text);
}

}  // namespace
