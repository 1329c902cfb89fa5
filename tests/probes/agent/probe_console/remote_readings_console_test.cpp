// Every reading and every failure two real probes make reaches the
// central's series once, at its time, through the faults that lost them: an
// 80-s cut of a probe's link (nftables) while its site's snmpd is stopped,
// a kill -9 of a probe with readings waiting in its spool, a kill -9 of the
// central right after a replay was acknowledged, and a probe started again
// without its spool folder; then a deleted probe is told so, stops polling
// and stops reconnecting. Probe b's clock runs ten minutes ahead
// (faketime): the central measures it at each Hello, says so on the probe's
// card and in both logs, and places b's readings at its own time. The
// central and each probe run norvand in network namespaces of their own,
// each probe with a site behind it (snmpd, a 30-s sysUpTime sensor whose
// values rise) that only it reaches. The probes log every reading and
// failure they ship (logreadings = 1): the test compares those, one by one,
// time and value, with the central's series.
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <tuple>

#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "tests/collectors/net/peer_fixtures.h"
#include "tests/probes/agent/probe_console/agent_fixture.h"

namespace fs = std::filesystem;

namespace {

// One probe with its site: the probe's namespace joined to the central's by
// a veth pair, the site's joined to the probe's, snmpd at the site, and the
// probe's own folders.
struct SiteProbe {
  std::string name;     // "a", "b": names its folders and veth ends
  std::string central;  // the central's address on the probe's link
  std::string address;  // the probe's
  std::string site;     // the site's snmpd
  std::string siteGateway;
  fs::path root;
  CPeerNetns ns;
  CPeerNetns siteNs;
  CPeerProcess snmpd;
  std::unique_ptr<CChildProcess> proc;
  std::string guid;
  int64_t aheadS = 0;  // how far the probe's clock runs ahead (faketime)
  int64_t firstAt = 0;  // the central's time of its first reading

  fs::path Data() const { return root / "varlib" / "norvaneprobe"; }
  fs::path Spool() const { return Data() / "spool"; }
  std::string LogText() const { return nvtest::Slurp(Data() / "logs" / "norvand.log"); }
  uint64_t TrimMark() const {
    const std::string b = nvtest::Slurp(Spool() / "trim.wm");
    uint64_t v = 0;
    for (int i = static_cast<int>(b.size()) - 1; i >= 0 && b.size() == 8; --i) v = (v << 8) | static_cast<uint8_t>(b[i]);
    return v;
  }
  bool Cut(bool on) const {
    return on ? ns.Run("nft add table inet cut && nft add chain inet cut out '{ type filter hook output priority 0 ; }' "
                       "&& nft add rule inet cut out tcp dport 8444 drop")
              : ns.Run("nft delete table inet cut");
  }
};

// A reading (or a failure, value 0) as a probe logged it, its time at the
// central's clock.
struct Logged {
  uint64_t item;
  int64_t time;
  double value;
};

class RemoteReadingsConsole : public nvtest::AgentConsoleFixture {
 protected:
  void TearDown() override {
    for (SiteProbe* p : {&a_, &b_})
      if (p->proc && !p->proc->Ended()) {
        kill(-p->proc->Pid(), SIGINT);
        if (!p->proc->WaitExit(20000)) p->proc->KillGroup();
      }
    AgentConsoleFixture::TearDown();
  }

  void Describe(SiteProbe* p, const std::string& name, const std::string& net, const std::string& siteNet) {
    p->name = name;
    p->central = net + ".1";
    p->address = net + ".2";
    p->siteGateway = siteNet + ".1";
    p->site = siteNet + ".2";
    p->root = dir_ / ("probe-" + name);
  }
  // The links of a probe and its site, snmpd at the site.
  void Join(SiteProbe* p) {
    ASSERT_TRUE(p->ns.Started() && p->siteNs.Started());
    const std::string probe = std::to_string(p->ns.Pid()), site = std::to_string(p->siteNs.Pid());
    const std::string here = "nv" + p->name + "0", there = "nv" + p->name + "1";
    ASSERT_EQ(0, system(("ip link add " + here + " type veth peer name " + there + " netns " + probe + " && ip addr add " +
                         p->central + "/24 dev " + here + " && ip link set " + here + " up").c_str()));
    ASSERT_TRUE(p->ns.Run("ip link set lo up && ip addr add " + p->address + "/24 dev " + there + " && ip link set " +
                          there + " up && ip link add nvs0 type veth peer name nvs1 netns " + site + " && ip addr add " +
                          p->siteGateway + "/24 dev nvs0 && ip link set nvs0 up"));
    ASSERT_TRUE(p->siteNs.Run("ip link set lo up && ip addr add " + p->site + "/24 dev nvs1 && ip link set nvs1 up"));
    fs::create_directories(p->root / "site");
    std::ofstream(p->root / "site" / "snmpd.conf") << "agentaddress udp:" << p->site << ":161\nrocommunity public default\n";
    ASSERT_NO_FATAL_FAILURE(StartSnmpd(p));
  }
  void StartSnmpd(SiteProbe* p) {
    const std::string snmpd = FindProgram("snmpd"), nsenter = FindProgram("nsenter");
    ASSERT_FALSE(snmpd.empty()) << "snmpd is needed";
    ASSERT_TRUE(p->snmpd.Start({nsenter, "-t", std::to_string(p->siteNs.Pid()), "-n", snmpd, "-f", "-C", "-c",
                                (p->root / "site" / "snmpd.conf").string(), "-Lo"},
                               (p->root / "site" / "snmpd.log").string()));
    ASSERT_TRUE(CPeerNetns::WaitFor(p->siteNs.Wrap("snmpget -v2c -c public -t 0.2 -r 0 " + p->site +
                                                   " .1.3.6.1.2.1.1.3.0 >/dev/null 2>&1")))
        << p->snmpd.Log();
  }
  void WriteProbeConfigOf(SiteProbe* p, const std::string& secret) {
    fs::create_directories(p->root / "etc" / "norvane" / "monitor");
    fs::create_directories(p->root / "home");
    fs::create_directories(p->Data());
    std::ofstream(p->root / "etc" / "norvane" / "monitor" / "AppDataPath", std::ios::trunc) << (p->root / "home").string();
    CNVConfig c;
    const std::string path = (p->root / "home" / "norvand.cnf").string();
    c.path.Assign(path.data(), static_cast<int32_t>(path.size()));
    c.mode = 1;
    c.centraladdr.Assign(p->central.data(), static_cast<int32_t>(p->central.size()));
    c.centralport = 8444;
    c.enrollsecret.Assign(secret.data(), static_cast<int32_t>(secret.size()));
    const std::string name = "site-probe-" + p->name;
    c.probename.Assign(name.data(), static_cast<int32_t>(name.size()));
    c.logreadings = 1;
    c.httpsport = 0;
    c.httpport = 0;
    ASSERT_EQ(0, c.Save()) << c.saveError;
    fs::copy_file(home_ / "certs" / "ca.pem", p->Data() / "ca.pem", fs::copy_options::overwrite_existing);
  }
  bool StartProbeOf(SiteProbe* p) {
    p->proc = std::make_unique<CChildProcess>();
    int in = -1;
    const std::string clock = p->aheadS != 0 ? "faketime -f '+" + std::to_string(p->aheadS) + "s' " : "";
    const std::string command = "exec nsenter -t " + std::to_string(p->ns.Pid()) + " -n " + clock + NV_NORVAND_PATH +
                                " -console >> " + (p->root / "probe.out").string() + " 2>&1";
    const std::vector<std::string> environment = {
        "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
        "NORVANE_ETC=" + (p->root / "etc").string(),
        "NORVANE_VARLIB=" + (p->root / "varlib").string(),
        "NORVANE_RUN=" + (p->root / "run").string(),
        "NORVANE_UNIT_DIR=" + (p->root / "units").string(),
        "NORVANE_STATUS_MAPPING=" + mapping_ + ".probe-" + p->name,
        "NORVANE_SYSTEMCTL=/bin/true"};
    if (p->proc->Start({"/bin/sh", "-c", command}, environment, &in) != 0) return false;
    close(in);
    return true;
  }
  bool StopProbeOf(SiteProbe* p) {
    if (!p->proc || p->proc->Ended()) return true;
    kill(-p->proc->Pid(), SIGINT);
    const bool ended = p->proc->WaitExit(20000);
    if (!ended) p->proc->KillGroup();
    return ended;
  }
  bool WaitLogOf(const SiteProbe& p, const std::string& text, size_t count = 1, int limitMs = 90000) {
    return WaitUntil([&] { return CountIn(p.LogText(), text) >= count; }, limitMs);
  }

  // The readings the probe logged of its site's sensor, in the order
  // shipped, at the central's time.
  std::vector<Logged> Readings(const SiteProbe& p) {
    std::vector<Logged> out;
    const std::regex line("\\[agent\\] reading of item (\\d+): device nv-test-site-" + p.name +
                          " sensor sysuptime instance '' at (\\d+) = ([0-9.e+-]+)");
    const std::string log = p.LogText();
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
      out.push_back({std::stoull((*it)[1].str()), std::stoll((*it)[2].str()) - p.aheadS, std::stod((*it)[3].str())});
    return out;
  }
  // The failures it logged of that sensor, likewise.
  std::vector<Logged> Failures(const SiteProbe& p) {
    std::vector<Logged> out;
    const std::regex line("\\[agent\\] failure of item (\\d+): device nv-test-site-" + p.name +
                          " sensor sysuptime at (\\d+) \\(");
    const std::string log = p.LogText();
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
      out.push_back({std::stoull((*it)[1].str()), std::stoll((*it)[2].str()) - p.aheadS, 0});
    return out;
  }
  uint64_t LastItem(const SiteProbe& p) {
    uint64_t last = 0;
    for (const std::vector<Logged>& list : {Readings(p), Failures(p)})
      for (const Logged& r : list) last = std::max(last, r.item);
    return last;
  }
  // The central's series of the device's sensor (or its failure marks,
  // "?sysuptime"): time -> value.
  static std::map<int64_t, double> Series(CTsdbStoreSet& stores, int64_t did, const std::string& key = "sysuptime") {
    std::map<int64_t, double> out;
    CTsdbDeviceStore* store = stores.GetOrOpen(static_cast<uint32_t>(did));
    if (!store) return out;
    TsdbQueryResult q;
    store->Query(&q, 0, std::numeric_limits<int64_t>::max(), {key});
    for (size_t i = 0; i < q.timestamps.size(); ++i)
      if (!std::isnan(q.values[0][i])) out[q.timestamps[i]] = q.values[0][i];
    return out;
  }
  // How many of the readings in [from, to) of the probe's record the series
  // holds at their time with their value; the rest are listed in *missing.
  static int Stored(const std::vector<Logged>& readings, const std::map<int64_t, double>& series, int64_t from,
                    int64_t to, int* made, std::string* missing, bool marks = false) {
    int stored = 0;
    *made = 0;
    for (const Logged& r : readings) {
      if (r.time < from || r.time >= to) continue;
      ++*made;
      const auto it = series.find(r.time);
      if (it != series.end() && it->second == (marks ? 1.0 : r.value))
        ++stored;
      else
        *missing += " " + std::to_string(r.time) + "=" + std::to_string(static_cast<int64_t>(r.value)) +
                    (it == series.end() ? " (none)" : " (" + std::to_string(static_cast<int64_t>(it->second)) + ")");
    }
    return stored;
  }
  // last_value of the device's sensor, and a reading as the central writes it there.
  std::string LastValue(int64_t did) {
    std::string text;
    CDBU::SelectFirstText(db_.get(), "SELECT COALESCE(last_value,'') FROM nrvn_s_device_parameter WHERE did=" +
                                         std::to_string(did), &text);
    return text;
  }
  static std::string ValueText(double v) {
    char buf[64];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    return std::string(buf, r.ptr);
  }
  int64_t PbidOf(const SiteProbe& p) { return Scalar("SELECT pbid FROM nrvn_s_probe WHERE guid='" + p.guid + "'"); }
  void AssignTo(int64_t did, const SiteProbe& p) {
    const std::string answer =
        Post("/api/device/probe", "dids=" + std::to_string(did) + "&pbid=" + std::to_string(PbidOf(p)));
    ASSERT_NE(std::string::npos, answer.find("\"ok\":true")) << answer;
  }
  static int64_t Now() { return static_cast<int64_t>(time(nullptr)); }

  SiteProbe a_, b_;
};

TEST_F(RemoteReadingsConsole, EveryReadingOfACutAKillARestartAndALostSpoolReachesTheSeriesOnceAtItsTime) {
  ASSERT_NO_FATAL_FAILURE(SeedDatabase());
  std::string secretA, secretB;
  {
    CEnrollTokenStore tokens(db_.get());
    ASSERT_EQ(0, tokens.MintEnrollToken(0, time(nullptr), &secretA));
    ASSERT_EQ(0, tokens.MintEnrollToken(0, time(nullptr), &secretB));
  }
  WriteConfig([](CNVConfig& c) { c.probelistenport = 8444; });
  Describe(&a_, "a", "198.51.100", "203.0.113");
  Describe(&b_, "b", "198.18.0", "192.0.2");
  b_.aheadS = 600;
  const int64_t didA = AddDevice("site-a", a_.site), didB = AddDevice("site-b", b_.site);
  AddSensor(didA, "sysuptime", "", 30);
  AddSensor(didB, "sysuptime", "", 30);
  // A stretch of the run and the readings the test waited for in it (a
  // 30-s sensor, the shortest interval, makes at least two in the 80-s cut).
  struct Window {
    const char* what;
    int64_t from = 0, to = 0;
    const SiteProbe* probe = nullptr;
    int least = 0;
    int leastFailures = 0;
  };
  std::vector<Window> windows;
  InNamespace([&] {
    Start({"-console"});
    ASSERT_TRUE(WaitForLog("[gateway] listening for probes on 0.0.0.0:8444")) << Log();
    ASSERT_NO_FATAL_FAILURE(Join(&a_));
    ASSERT_NO_FATAL_FAILURE(Join(&b_));
    ASSERT_NO_FATAL_FAILURE(WriteProbeConfigOf(&a_, secretA));
    ASSERT_NO_FATAL_FAILURE(WriteProbeConfigOf(&b_, secretB));
    ASSERT_TRUE(StartProbeOf(&a_) && StartProbeOf(&b_));
    for (SiteProbe* p : {&a_, &b_}) {
      ASSERT_TRUE(WaitLogOf(*p, "[agent] connected to " + p->central + ":8444")) << p->LogText();
      p->guid = nvtest::Slurp(p->Data() / "probe_guid.txt");
    }
    EXPECT_NE(0, system(("ping -c 1 -W 1 " + a_.site + " >/dev/null 2>&1").c_str())) << "the central reaches a site";
    ASSERT_NO_FATAL_FAILURE(SignIn());
    ASSERT_NO_FATAL_FAILURE(AssignTo(didA, a_));
    ASSERT_NO_FATAL_FAILURE(AssignTo(didB, b_));
    for (SiteProbe* p : {&a_, &b_})
      ASSERT_TRUE(WaitUntil([&] { return Readings(*p).size() >= 2; }, 150000)) << p->LogText();
    // Before its first reading the central polled the device itself (and
    // could not reach the site): the probe's own record starts here.
    for (SiteProbe* p : {&a_, &b_}) p->firstAt = Readings(*p).front().time;
    const std::vector<Logged> firstB = Readings(b_);
    ASSERT_TRUE(WaitUntil([&] { return LastValue(didB) == ValueText(firstB[1].value) ||
                                       Readings(b_).size() > firstB.size(); }, 150000)) << Log();
    // Both sensors' second readings came in this second, the next ones half
    // a minute later.
    const int64_t steady = Now() + 1;
    windows.push_back({"steady (both probes)", 0, steady, nullptr, 2});
    // Probe b's clock, ten minutes ahead, said in both logs and on its card.
    EXPECT_NE(std::string::npos, Log().find("[gateway] probe " + b_.guid + ": its clock is 10 min 0 s ahead of this "
                                            "server's (measured at its Hello)"))
        << Log();
    EXPECT_NE(std::string::npos, b_.LogText().find("[agent] this probe's clock is 10 min 0 s ahead of the central's"))
        << b_.LogText();
    EXPECT_EQ(std::string::npos, Log().find("[gateway] probe " + a_.guid + ": its clock")) << "a's clock is right";
    {
      // b's entry of the card's list: from its guid to the next probe's.
      const std::string card = Curl("-b " + jar_ + " http://127.0.0.1:8080/api/probes");
      const size_t at = card.find("\"guid\":\"" + b_.guid + "\"");
      ASSERT_NE(std::string::npos, at) << card;
      const std::string entry = card.substr(at, card.find("{\"pbid\":", at) - at);
      const size_t skew = entry.find("\"clock\":{\"skew_ms\":");
      ASSERT_NE(std::string::npos, skew) << entry;
      EXPECT_NEAR(600000, std::stoll(entry.substr(skew + 19)), 1000) << entry;
      EXPECT_NE(std::string::npos, entry.find(",\"shift_s\":600}")) << "its stamps moved by as much: " << entry;
    }

    // Probe a's link cut for 80 s; meanwhile probe b's cut too, and b
    // killed with two readings waiting in its spool, started again, healed.
    // Probe a's site stops answering for the whole of its cut: its failed
    // polls wait in its spool as its readings do.
    ASSERT_TRUE(a_.Cut(true));
    ASSERT_TRUE(b_.Cut(true));
    a_.snmpd.Stop();
    const int64_t cutA = Now();
    const size_t beforeB = Readings(b_).size();
    ASSERT_TRUE(WaitUntil([&] { return Readings(b_).size() >= beforeB + 2; }, 120000)) << b_.LogText();
    b_.proc->KillGroup();
    const int64_t killedB = Now() + 1;  // a reading of this second was made before the kill
    const size_t connectsB = CountIn(b_.LogText(), "[agent] connected to ");
    const std::string failed = "[agent] connect to " + b_.central + ":8444 failed";
    const size_t failedB = CountIn(b_.LogText(), failed);
    ASSERT_TRUE(StartProbeOf(&b_));
    ASSERT_TRUE(WaitLogOf(b_, failed, failedB + 1)) << b_.LogText();
    ASSERT_TRUE(b_.Cut(false));
    ASSERT_TRUE(WaitLogOf(b_, "[agent] connected to ", connectsB + 1)) << b_.LogText();
    windows.push_back({"b: cut, then killed with readings in its spool", steady, killedB, &b_, 2});
    while (Now() - cutA < 80) nvtest::SleepMs(500);
    ASSERT_NO_FATAL_FAILURE(StartSnmpd(&a_));
    ASSERT_TRUE(a_.Cut(false));
    const int64_t healedA = Now();
    windows.push_back({"a: the 80-s cut, its site silent", cutA, healedA, &a_, 0, 2});

    // The central killed as soon as probe a's replay is acknowledged, then
    // started again: the journal gives the readings back.
    const uint64_t lastA = LastItem(a_);
    ASSERT_TRUE(WaitUntil([&] { return a_.TrimMark() >= lastA; }, 120000)) << a_.TrimMark() << " " << lastA;
    kill(pid_, SIGKILL);
    WaitExit();
    const size_t listening = CountIn(Log(), "[gateway] listening for probes on");
    Start({"-console"});
    ASSERT_TRUE(WaitUntil([&] { return CountIn(Log(), "[gateway] listening for probes on") > listening; }, 90000))
        << Log();
    ASSERT_TRUE(WaitForStdout("Successfully started Web interface")) << Stdout();
    std::smatch back;
    const std::string started = Log();
    const bool tookBack = std::regex_search(started, back, std::regex("\\[probes\\] (\\d+) remote reading\\(s\\) and (\\d+) "
                                                                      "failure\\(s\\) acknowledged before the stop"));
    const std::string tookBackText = tookBack ? back[1].str() + " reading(s), " + back[2].str() + " failure(s)" : "none";

    // Probe a started again without its spool folder: its numbers go on
    // above the central's mark.
    ASSERT_TRUE(StopProbeOf(&a_)) << a_.LogText();
    fs::remove_all(a_.Spool());
    const int64_t lostSpool = Now();
    windows.push_back({"a: the central killed after the replay", healedA, lostSpool, &a_});
    const size_t connectsA = CountIn(a_.LogText(), "[agent] connected to ");
    ASSERT_TRUE(StartProbeOf(&a_));

    // Meanwhile probe b, all it shipped acknowledged, is deleted: told so,
    // it stops polling and asking; one line at each end.
    const uint64_t lastB = LastItem(b_);
    ASSERT_TRUE(WaitUntil([&] { return b_.TrimMark() >= lastB; }, 120000)) << b_.TrimMark() << " " << lastB;
    int64_t ackedB = 0;
    for (const Logged& r : Readings(b_))
      if (r.item <= lastB) ackedB = r.time;
    windows.push_back({"b: after its restart", killedB, ackedB + 1, &b_});
    const std::string deleted = Post("/api/probe/delete", "pbid=" + std::to_string(PbidOf(b_)));
    ASSERT_NE(std::string::npos, deleted.find("\"ok\":true")) << deleted;
    const std::string told = "[agent] the central says this probe was deleted there";
    ASSERT_TRUE(WaitLogOf(b_, told)) << b_.LogText();
    const size_t readingsB = Readings(b_).size(), sessionsB = CountIn(Log(), "[gateway] probe session: " + b_.guid);
    const size_t endedB = CountIn(b_.LogText(), "[agent] session ended; reconnecting");

    ASSERT_TRUE(WaitLogOf(a_, "[agent] connected to ", connectsA + 1)) << a_.LogText();
    ASSERT_TRUE(WaitLogOf(a_, "numbering goes on from")) << a_.LogText();
    const size_t beforeA = Readings(a_).size();
    ASSERT_TRUE(WaitUntil([&] { return Readings(a_).size() >= beforeA + 2; }, 120000)) << a_.LogText();
    EXPECT_EQ(readingsB, Readings(b_).size()) << "a deleted probe polls no more";
    EXPECT_EQ(sessionsB, CountIn(Log(), "[gateway] probe session: " + b_.guid)) << "nor reconnects";
    EXPECT_EQ(1u, CountIn(b_.LogText(), told));
    EXPECT_EQ(endedB, CountIn(b_.LogText(), "[agent] session ended; reconnecting")) << b_.LogText();

    // Probe a paused: its record is complete once it says so; all it shipped
    // acknowledged, the central writes the rest (its newest judged last).
    const std::string paused = Post("/api/probe/pause", "pbid=" + std::to_string(PbidOf(a_)) + "&on=1");
    ASSERT_NE(std::string::npos, paused.find("\"ok\":true")) << paused;
    ASSERT_TRUE(WaitLogOf(a_, "[agent] PAUSED by central")) << a_.LogText();
    const std::vector<Logged> finalA = Readings(a_);
    ASSERT_FALSE(finalA.empty());
    windows.push_back({"a: started without its spool folder", lostSpool, finalA.back().time + 1, &a_, 2});
    ASSERT_TRUE(WaitUntil([&] { return a_.TrimMark() >= finalA.back().item; }, 120000))
        << a_.TrimMark() << " " << finalA.back().item;
    ASSERT_TRUE(WaitUntil([&] { return LastValue(didA) == ValueText(finalA.back().value); }, 150000))
        << LastValue(didA) << " " << Log();
    if (getenv("NV_DUMP")) printf("%s\n----\n%s\n----\n%s\n", a_.LogText().c_str(), b_.LogText().c_str(), Log().c_str());
    // The kill after the acknowledgement cost the central no mark: no
    // probe was taken for one whose spool lost items.
    EXPECT_EQ(0u, CountIn(Log(), "skipped items")) << Log();
    kill(pid_, SIGINT);
    EXPECT_TRUE(WIFEXITED(WaitExit()));
    printf("[ readings ] the central took back from its journal after the kill: %s\n", tookBackText.c_str());
  });
  if (HasFatalFailure()) return;

  // Reading by reading: each probe's record against the central's series.
  CTsdbStoreSet stores((home_ / "tsdb").string());
  const std::map<int64_t, double> seriesA = Series(stores, didA), seriesB = Series(stores, didB);
  const std::map<int64_t, double> marksA = Series(stores, didA, "?sysuptime"), marksB = Series(stores, didB, "?sysuptime");
  const std::vector<Logged> readingsA = Readings(a_), readingsB = Readings(b_);
  const std::vector<Logged> failuresA = Failures(a_), failuresB = Failures(b_);
  for (const Window& w : windows) {
    for (const SiteProbe* p : {&a_, &b_}) {
      if (w.probe && w.probe != p) continue;
      int made = 0;
      std::string missing;
      const int stored = Stored(p == &a_ ? readingsA : readingsB, p == &a_ ? seriesA : seriesB, w.from, w.to, &made,
                                &missing);
      printf("[ readings ] %s, probe %s: %d made, %d stored at their time\n", w.what, p->name.c_str(), made, stored);
      EXPECT_EQ(made, stored) << w.what << ", probe " << p->name << ": missing" << missing;
      EXPECT_GE(made, w.least) << w.what << ", probe " << p->name;
      int failed = 0;
      std::string unmarked;
      const int marked = Stored(p == &a_ ? failuresA : failuresB, p == &a_ ? marksA : marksB, w.from, w.to, &failed,
                                &unmarked, true);
      printf("[ readings ] %s, probe %s: %d failed poll(s), %d marked at their time\n", w.what, p->name.c_str(), failed,
             marked);
      EXPECT_EQ(failed, marked) << w.what << ", probe " << p->name << ": not marked" << unmarked;
      EXPECT_GE(failed, w.leastFailures) << w.what << ", probe " << p->name;
    }
  }
  // Once: the series holds nothing but the probes' readings and failures,
  // each once.
  for (const auto& [series, readings, name, from] :
       {std::make_tuple(&seriesA, &readingsA, "a", a_.firstAt), std::make_tuple(&seriesB, &readingsB, "b", b_.firstAt),
        std::make_tuple(&marksA, &failuresA, "a (failures)", a_.firstAt),
        std::make_tuple(&marksB, &failuresB, "b (failures)", b_.firstAt)}) {
    std::map<int64_t, double> made;
    const bool marks = series == &marksA || series == &marksB;
    for (const Logged& r : *readings) made[r.time] = marks ? 1.0 : r.value;
    for (const auto& [t, v] : *series) {
      if (marks && t < from) continue;  // the central's own polls before the probe's
      const auto it = made.find(t);
      EXPECT_TRUE(it != made.end() && it->second == v) << "probe " << name << ": a value at " << t << " ("
                                                        << static_cast<int64_t>(v) << ") the probe did not read";
    }
  }
}

}  // namespace
