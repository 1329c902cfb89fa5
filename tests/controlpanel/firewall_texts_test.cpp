// The firewall port list, the texts built from a check's result, and the
// job and follow-up logic with a scripted check in place of the ruleset.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "controlpanel/firewall/firewall_checks.h"
#include "controlpanel/firewall/firewall_jobs.h"
#include "controlpanel/nvgui_state.h"
#include "service/config/config.h"

namespace {

struct ListCase {
  const char* name;
  ListenPortSpec spec;
  std::vector<FirewallPortEntry> expected;
};

bool operator==(const FirewallPortEntry& a, const FirewallPortEntry& b) {
  return a.port == b.port && a.protocol == b.protocol && a.role == b.role;
}

ListenPortSpec Spec(int64_t https, int64_t http, int64_t probe, int64_t gw, int64_t syslog, int64_t trap,
                    int64_t netflow, int64_t sflow, int64_t qos) {
  ListenPortSpec s;
  s.httpsOn = https != 0;
  s.httpsPort = https;
  s.httpOn = http != 0;
  s.httpPort = http;
  s.probeMode = probe;
  s.gatewayPort = gw;
  s.syslogPort = syslog;
  s.trapPort = trap;
  s.netflowPort = netflow;
  s.sflowPort = sflow;
  s.qosPort = qos;
  return s;
}

}  // namespace

TEST(FirewallPortListTest, Table) {
  const ListCase cases[] = {
      {"both web listeners off", Spec(0, 0, 0, 0, 0, 0, 0, 0, 0), {{8443, 6, 1}}},
      {"https and syslog on 443", Spec(443, 0, 0, 0, 443, 0, 0, 0, 0), {{443, 6, 1}, {443, 17, 4}}},
      {"http and https on 8080", Spec(8080, 8080, 0, 0, 0, 0, 0, 0, 0), {{8080, 6, 1}}},
      {"probe mode", Spec(8443, 80, 1, 8444, 514, 162, 2055, 6343, 5088), {{8443, 6, 1}, {80, 6, 2}}},
      {"ports 0 and 70000 left out", Spec(70000, 0, 0, 0, 514, 0, 70000, 0, 0), {{514, 17, 4}, {514, 6, 4}}},
      {"every listener", Spec(8443, 80, 0, 8444, 514, 162, 2055, 6343, 5088),
       {{8443, 6, 1}, {80, 6, 2}, {8444, 6, 3}, {514, 17, 4}, {514, 6, 4}, {162, 17, 5}, {2055, 17, 6},
        {6343, 17, 7}, {5088, 17, 8}}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    FirewallPortEntry entries[kFirewallMaxPorts];
    const int n = BuildFirewallPortList(c.spec, entries);
    ASSERT_EQ(n, static_cast<int>(c.expected.size()));
    for (int i = 0; i < n; ++i) EXPECT_TRUE(entries[i] == c.expected[static_cast<size_t>(i)]) << i;
  }
  // Nine sources at most: the cap holds for a direct tenth entry.
  FirewallPortEntry entries[kFirewallMaxPorts];
  int n = 0;
  for (int p = 1; p <= 10; ++p) AddFirewallPort(entries, &n, 1000 + p, 17, 4);
  EXPECT_EQ(n, 9);
  EXPECT_EQ(entries[8].port, 1009u);
  EXPECT_EQ(AddFirewallPort(entries, &n, 2000, 6, 1), 0);
}

namespace {

FirewallCheckResult Result(std::initializer_list<int> verdicts) {
  FirewallCheckResult r;
  ResetFirewallResult(&r);
  int i = 0;
  for (int v : verdicts) r.verdict[i++] = v;
  r.enabledProfiles = 3;
  r.checkedProfiles = 3;
  r.localPolicyModifyState = 0;
  return r;
}

const FirewallPortEntry kEntries[] = {{8443, 6, 1}, {514, 17, 4}, {162, 17, 5}};

}  // namespace

TEST(FirewallTextsTest, PortListsAndOffers) {
  FirewallCheckResult r = Result({2, 2, 1});
  r.notOnEveryNetwork[1] = 1;
  int n = 0;
  EXPECT_EQ(ListPortsByVerdict(kEntries, 3, &r, 2, false, nullptr, &n), "TCP 8443 and UDP 514");
  EXPECT_EQ(n, 2);
  EXPECT_EQ(ListPortsByVerdict(kEntries, 3, nullptr, 0, false, nullptr, &n), "TCP 8443, UDP 514 and UDP 162");
  EXPECT_EQ(n, 3);
  EXPECT_EQ(ListPortsByVerdict(kEntries, 3, &r, 2, true, r.notOnEveryNetwork, &n),
            "TCP 8443 (HTTPS web console) and UDP 514 (Syslog receiver, not on every network)");

  std::string text;
  EXPECT_EQ(BuildFirewallOffer(kEntries, 3, r, &text), 2);
  EXPECT_EQ(text,
            "The firewall has no inbound rule for the service on TCP 8443 (HTTPS web console) and UDP 514 (Syslog "
            "receiver, not on every network). Other computers cannot reach them until the rules exist. Add the rules "
            "now?");
  r = Result({1, 2, 1});
  r.localPolicyModifyState = 1;
  r.manager = 1;
  EXPECT_EQ(BuildFirewallOffer(kEntries, 3, r, &text), 1);
  EXPECT_EQ(text,
            "The firewall has no inbound rule for the service on UDP 514 (Syslog receiver). Other computers cannot "
            "reach it until one exists. firewalld manages the firewall on the IPv4 and IPv6 input chains, so rules "
            "added here do not last - open the ports with firewall-cmd. Add the rule now?");
  r = Result({1, 1, 3});
  EXPECT_EQ(BuildFirewallOffer(kEntries, 3, r, &text), 0);
  EXPECT_EQ(text, "");
  EXPECT_EQ(FirewallProfileNames(0), "none");
  EXPECT_EQ(FirewallProfilePhrase(1, false), "the IPv4 input chain");
  EXPECT_EQ(FirewallErrorText(1), "access denied - run as root");
  EXPECT_EQ(FirewallErrorText(5), "error 5");
  EXPECT_EQ(FirewallErrorText(kFirewallOutOfMemory), "error 0x8007000E");
}

TEST(FirewallTextsTest, SummaryModes) {
  struct Case {
    const char* name;
    FirewallCheckResult result;
    int mode;
    std::vector<int> adds;
    std::vector<uint32_t> errors;
    int severity;
    const char* text;
  };
  FirewallCheckResult blocked = Result({6, 6, 6});
  FirewallCheckResult closed = Result({5, 1, 1});
  snprintf(closed.blockRuleName, sizeof closed.blockRuleName, "old web");
  FirewallCheckResult unread = Result({4, 4, 4});
  unread.error = 1;
  snprintf(unread.why, sizeof unread.why, "access denied - run as root");
  FirewallCheckResult open = Result({2, 2, 1});
  open.notOnEveryNetwork[1] = 1;
  const Case cases[] = {
      {"mode 0, all blocked", blocked, 0, {}, {}, 2,
       "Firewall: all incoming connections are blocked, so TCP 8443, UDP 514 and UDP 162 cannot be reached - change "
       "the chain's first rule."},
      {"mode 0, a block rule", closed, 0, {}, {}, 2,
       "Firewall: block rule \"old web\" closes TCP 8443 to the service - delete it with nft (nft -a list ruleset "
       "shows its handle)."},
      {"mode 0, unread", unread, 0, {}, {}, 1,
       "Firewall: the firewall could not be read (access denied - run as root), so TCP 8443, UDP 514 and UDP 162 "
       "were not checked."},
      {"mode 0, nothing to say", Result({1, 1, 1}), 0, {}, {}, 0, ""},
      {"mode 1, added", open, 1, {1, 1, 0}, {0, 0, 0}, 1,
       "Firewall: rules added for TCP 8443 and UDP 514. Firewall: the rules were added to the running ruleset only - "
       "add them to /etc/nftables.conf to keep them after a restart."},
      {"mode 1, exists and failed", open, 1, {2, 3, 0}, {0, 5, 0}, 2,
       "Firewall: TCP 8443 - a rule named 'Norvane Monitor - HTTPS web console TCP 8443' already exists but does not "
       "allow the service. Firewall: the rule for UDP 514 could not be added: error 5."},
      {"mode 1, exists not on every network", open, 1, {0, 2, 0}, {0, 0, 0}, 1,
       "Firewall: UDP 514 - a rule named 'Norvane Monitor - Syslog receiver UDP 514' already exists but does not "
       "allow the service on every network."},
      {"mode 2, declined", open, 2, {}, {}, 1, "Firewall: no rule added for TCP 8443 and UDP 514, as you chose."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    const int severity = BuildFirewallSummary(kEntries, 3, c.result, c.mode, c.adds.empty() ? nullptr : c.adds.data(),
                                              c.errors.empty() ? nullptr : c.errors.data(), &text);
    EXPECT_EQ(severity, c.severity);
    EXPECT_EQ(text, c.text);
  }
}

TEST(FirewallTextsTest, ShortenAfterMarkers) {
  const std::string text = "Firewall: one. Firewall: two. Firewall: three is a much longer sentence.";
  const std::string more = " (point here for the rest)";
  auto fitsUpTo = [](size_t n) { return [n](const std::string& t) { return t.size() <= n; }; };
  EXPECT_EQ(ShortenFirewallStatusWith(text, fitsUpTo(1000)), text);
  EXPECT_EQ(ShortenFirewallStatusWith(text, fitsUpTo(10)), "Firewall: one." + more);
  EXPECT_EQ(ShortenFirewallStatusWith(text, fitsUpTo(std::string("Firewall: one. Firewall: two.").size() + more.size())),
            "Firewall: one. Firewall: two." + more);
  EXPECT_EQ(ShortenFirewallStatusWith("no marker here at all", fitsUpTo(3)), "no marker here at all");
}

namespace {

std::atomic<int> g_checks{0};
std::atomic<int> g_wakes{0};
std::atomic<int> g_verdict{2};

void ScriptedCheck(const FirewallPortEntry*, int count, const char*, FirewallCheckResult* result) {
  ResetFirewallResult(result);
  const int call = ++g_checks;
  for (int i = 0; i < count; ++i) result->verdict[i] = g_verdict.load();
  result->enabledProfiles = 3;
  result->error = static_cast<uint32_t>(call);  // tells the jobs apart
}

void CountWake() { ++g_wakes; }

template <typename Pred>
bool WaitUntil(Pred pred) {
  for (int i = 0; i < 1000; ++i) {  // 10 s at most
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class FirewallJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetFirewallCheckForTest(&ScriptedCheck);
    SetFirewallWakeForTest(&CountWake);
    g_checks = 0;
    g_verdict = 2;
  }
  void TearDown() override {
    SetFirewallCheckForTest(nullptr);
    SetFirewallWakeForTest(nullptr);
    SetFirewallThreadFailureForTest(false);
  }
};

}  // namespace

TEST_F(FirewallJobTest, ThreadThatCannotStartGivesVerdictFour) {
  SetFirewallThreadFailureForTest(true);
  nvfw_followup_t f;
  f.count = 2;
  f.entries[0] = {8443, 6, 1};
  f.entries[1] = {514, 17, 4};
  StartFirewallJob(f);
  ASSERT_TRUE(PollFirewallJob(f));
  EXPECT_EQ(f.result.verdict[0], 4);
  EXPECT_EQ(f.result.verdict[1], 4);
  EXPECT_EQ(f.result.verdict[2], 0);
  EXPECT_EQ(f.result.error, kFirewallOutOfMemory);
  std::string text;
  BuildFirewallSummary(f.entries, f.count, f.result, 0, nullptr, nullptr, &text);
  EXPECT_EQ(text, "Firewall: the firewall could not be read (error 0x8007000E), so TCP 8443 and UDP 514 were not checked.");

  nv_netcheck_state_t step;
  step.count = 1;
  step.entries[0] = {8443, 6, 1};
  StartNetCheckJob(step);
  FirewallCheckResult r;
  int install = 0, state = 0;
  std::string path = "x";
  ASSERT_TRUE(CollectNetCheckJob(step, &r, &install, &state, &path));
  EXPECT_EQ(r.verdict[0], 4);
  EXPECT_EQ(r.error, kFirewallOutOfMemory);
  EXPECT_EQ(path, "");
  EXPECT_EQ(g_checks.load(), 0);
}

TEST_F(FirewallJobTest, OnlyTheSecondJobsResultIsTaken) {
  nvfw_followup_t f;
  f.count = 1;
  f.entries[0] = {8443, 6, 1};
  const int wakesBefore = g_wakes.load();
  StartFirewallJob(f);
  std::weak_ptr<nvfw_gs_job_t> first = f.job;
  StartFirewallJob(f);
  ASSERT_TRUE(WaitUntil([&] { return PollFirewallJob(f); }));
  ASSERT_TRUE(WaitUntil([&] { return g_checks.load() == 2 && first.expired(); }));
  // The kept result is the second job's whichever thread ran first: the
  // first job's record went with its thread.
  EXPECT_FALSE(f.jobRunning);
  EXPECT_TRUE(f.resultReady);
  EXPECT_GE(g_wakes.load() - wakesBefore, 2);
  EXPECT_EQ(f.job, nullptr);
}

TEST_F(FirewallJobTest, FollowUpChecksOnlyChangedPorts) {
  const ListenPortSpec before = Spec(8443, 0, 0, 0, 514, 162, 0, 0, 0);
  nvfw_followup_t f;
  // No snapshot: nothing.
  EXPECT_EQ(PrepareFirewallFollowUp(f, before), -1);
  // No port changed: nothing starts.
  f.snapshot = before;
  f.snapshotTaken = true;
  EXPECT_EQ(PrepareFirewallFollowUp(f, before), 0);
  EXPECT_FALSE(f.snapshotTaken);
  EXPECT_EQ(f.count, 0);
  // Only the HTTPS port changed: only it is checked.
  f.snapshot = before;
  f.snapshotTaken = true;
  ListenPortSpec after = before;
  after.httpsPort = 9443;
  ASSERT_EQ(PrepareFirewallFollowUp(f, after), 1);
  ASSERT_EQ(f.count, 1);
  EXPECT_EQ(f.entries[0].port, 9443u);
  // An offer is due for it; a save that enables NetFlow carries it along.
  f.offerState = 1;
  f.snapshot = after;
  f.snapshotTaken = true;
  ListenPortSpec again = after;
  again.netflowPort = 2055;
  ASSERT_EQ(PrepareFirewallFollowUp(f, again), 1);
  ASSERT_EQ(f.count, 2);
  EXPECT_EQ(f.entries[0].port, 9443u);
  EXPECT_EQ(f.entries[1].port, 2055u);
  EXPECT_EQ(f.entries[1].protocol, 17u);
  EXPECT_EQ(f.offerState, 0);

  // The check runs; its result arrives while another popup is open, so the
  // question is not put on that data: the check runs again first.
  StartFirewallJob(f);
  ASSERT_TRUE(WaitUntil([&] { return g_checks.load() == 1; }));
  EXPECT_EQ(FirewallFollowUpStep(f, true, false), 0);
  EXPECT_TRUE(f.recheck);
  EXPECT_EQ(FirewallFollowUpStep(f, false, false), 2);
  EXPECT_TRUE(f.jobRunning);
  ASSERT_TRUE(WaitUntil([&] { return FirewallFollowUpStep(f, false, false) == 1; }));
  EXPECT_EQ(g_checks.load(), 2);
  EXPECT_EQ(f.offerState, 2);
  EXPECT_NE(f.question.find("TCP 9443 (HTTPS web console) and UDP 2055 (NetFlow/IPFIX receiver)"), std::string::npos)
      << f.question;
  // While the question is the open popup nothing happens; closed without an
  // answer, it is checked again before it is asked again.
  EXPECT_EQ(FirewallFollowUpStep(f, true, true), 0);
  EXPECT_EQ(FirewallFollowUpStep(f, false, false), 2);
  ASSERT_TRUE(WaitUntil([&] { return FirewallFollowUpStep(f, false, false) == 1; }));
  AnswerFirewallQuestion(f, false);
  EXPECT_EQ(f.offerState, 0);
  EXPECT_EQ(f.summary, "Firewall: no rule added for TCP 9443 and UDP 2055, as you chose.");
  EXPECT_EQ(f.severity, 1);

  // Every port allowed: no question, the summary in mode 0 (empty here).
  g_verdict = 1;
  StartFirewallJob(f);
  ASSERT_TRUE(WaitUntil([&] { return PollFirewallJob(f) || f.resultReady; }));
  EXPECT_EQ(FirewallFollowUpStep(f, false, false), 0);
  EXPECT_EQ(f.offerState, 0);
  EXPECT_EQ(f.summary, "");
}

TEST(FirewallSnapshotTest, FromTheLoadedConfiguration) {
  CNVGUI gui;
  // Without a configuration only the HTTPS fallback is left.
  ListenPortSpec s = TakeListenSnapshot(gui);
  FirewallPortEntry entries[kFirewallMaxPorts];
  ASSERT_EQ(BuildFirewallPortList(s, entries), 1);
  EXPECT_EQ(entries[0].port, 8443u);

  CNVConfig config;
  config.httpsport = 9443;
  config.httpport = 0;
  config.sysloglistenport = 1514;
  config.flowlistenport = 4000000;  // capped at 1000000, then left out
  gui.SetConfig(&config);
  s = TakeListenSnapshot(gui);
  EXPECT_EQ(s.httpsOn, 1);
  EXPECT_EQ(s.httpsPort, 9443);
  EXPECT_EQ(s.httpOn, 0);
  EXPECT_EQ(s.netflowPort, 1000000);
  const int n = BuildFirewallPortList(s, entries);
  EXPECT_EQ(entries[0].port, 9443u);
  EXPECT_EQ(entries[1].port, 1514u);
  EXPECT_EQ(entries[1].protocol, 17u);
  for (int i = 0; i < n; ++i) EXPECT_NE(entries[i].role, 6u);
  config.mode = 1;
  s = TakeListenSnapshot(gui);
  EXPECT_EQ(BuildFirewallPortList(s, entries), 1);
  gui.SetConfig(nullptr);
}
