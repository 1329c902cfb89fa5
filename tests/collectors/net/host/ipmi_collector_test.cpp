// The "ipmi" collector against ipmi_sim through ipmitool (a sensor reading,
// a wrong password, an unknown sensor, the DCMI power reading it does not
// answer, the BMC stopped) and against stand-in programs in the
// collector-programs folder that print a power reading and record their
// words and environment: the password only in IPMI_PASSWORD, ipmitool's wait
// per `timeout`, the run ended by the collection's deadline, power lines
// without a number, a failing exit, refused values and programs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "collect/collect_context.h"
#include "collectors/net/host/host_collectors.h"
#include "platform/host/monotonic_clock.h"
#include "tests/collectors/net/collect_outcome.h"
#include "tests/collectors/net/host/ipmi_peer.h"
#include "tests/service/netns_fixture.h"

namespace {

CollectJob IpmiJob(const std::string& cfg, const std::string& user = kIpmiUser,
                   const std::string& password = kIpmiPassword) {
  CollectJob job = NetJob("ipmi", "127.0.0.1", cfg);
  job.cloud_key = user;
  job.cloud_secret = password;
  return job;
}

CollectOutcome Ipmi(IpmiCollectorContext* context, const CollectJob& job) {
  ClearCollectNote();
  CollectOutcome o{};
  std::vector<nv_reading_t> out;
  o.rc = CollectIpmi(context, job, &out);
  o.value = out.size() == 1 ? out[0].value : -12345.0;
  CollectNote note;
  TakeCollectNote(&note);
  o.note = note.reason;
  return o;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A folder of collector programs, each a shell script that records its
// words and environment beside itself and then runs body.
class CStandIns {
 public:
  CStandIns() : folder_(dir_.Path() + "/collector-programs") {
    mkdir(folder_.c_str(), 0755);
    context_.programsFolder = folder_;
  }
  std::string Add(const std::string& name, const std::string& body) {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << Record("words") << "\nenv > " << Record("env")
                        << "\n" << body << "\n";
    chmod(path.c_str(), 0755);
    return path;
  }
  std::string Record(const std::string& what) const { return dir_.Path() + "/" + what; }
  IpmiCollectorContext* Context() { return &context_; }
  const std::string& Folder() const { return folder_; }

 private:
  CScratchDir dir_;
  std::string folder_;
  IpmiCollectorContext context_;
};

const char kPowerOutput[] =
    "echo '  Current Power                        : 4 Watts'\n"
    "echo '    Instantaneous power reading:                   180 Watts'\n"
    "echo '    Minimum during sampling period:                 90 Watts'";

}  // namespace

TEST(IpmiCollector, ReadsASensorOfARealBmcThroughIpmitool) {
  NV_NEED_PROGRAM(sim, "ipmi_sim");
  NV_NEED_PROGRAM(tool, "ipmitool");
  CScratchDir dir;
  std::string why;
  const bool ran = RunInPrivateNetns("", [&] {
    CPeerProcess server;
    std::string simWhy;
    ASSERT_TRUE(StartIpmiSim(&server, dir.Path(), &simWhy)) << simWhy;
    // ipmitool waits its -N seconds, twice, for the cipher suites that
    // ipmi_sim does not list: timeout=1 keeps each call near 3 s.
    const CollectOutcome temp = Ipmi(nullptr, IpmiJob("metric=reading;sensor=Temp 1;ipmitool=ipmitool;timeout=1"));
    EXPECT_EQ(temp.rc, 0) << temp.note;
    EXPECT_DOUBLE_EQ(temp.value, 45);
    const CollectOutcome wrong = Ipmi(nullptr, IpmiJob("sensor=Temp 1;timeout=1", kIpmiUser, "not-the-password"));
    EXPECT_EQ(wrong.rc, -1);
    EXPECT_NE(wrong.note.find("exited with code 1 (Error: Unable to establish IPMI v2 / RMCP+ session)"),
              std::string::npos)
        << wrong.note;
    EXPECT_EQ(wrong.note.find("not-the-password"), std::string::npos) << wrong.note;
    EXPECT_EQ(Ipmi(nullptr, IpmiJob("sensor=No Such Sensor;timeout=1")).rc, -1);
    // ipmi_sim answers DCMI with "Invalid command".
    EXPECT_EQ(Ipmi(nullptr, IpmiJob("metric=power;timeout=1")).rc, -1);
    // A BMC that is gone: ipmitool's own sentence says so.
    server.Stop();
    const CollectOutcome gone = Ipmi(nullptr, IpmiJob("sensor=Temp 1;timeout=1"));
    EXPECT_EQ(gone.rc, -1);
    EXPECT_NE(gone.note.find("exited with code 1 (Error: Unable to establish IPMI v2 / RMCP+ session)"),
              std::string::npos)
        << gone.note;
    EXPECT_EQ(gone.note.find(kIpmiPassword), std::string::npos) << gone.note;
  }, &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

TEST(IpmiCollector, HandsThePasswordOnlyInTheEnvironment) {
  CStandIns programs;
  const std::string tool = programs.Add("power-tool", kPowerOutput);
  const CollectOutcome o = Ipmi(programs.Context(), IpmiJob("metric=power;ipmitool=" + tool));
  EXPECT_EQ(o.rc, 0) << o.note;
  EXPECT_DOUBLE_EQ(o.value, 180);
  const std::string words = ReadAll(programs.Record("words"));
  EXPECT_EQ(words, std::string("-I\nlanplus\n-H\n127.0.0.1\n-U\n") + kIpmiUser +
                       "\n-E\n-N\n4\n-R\n2\ndcmi\npower\nreading\n");
  EXPECT_EQ(words.find(kIpmiPassword), std::string::npos);
  EXPECT_NE(ReadAll(programs.Record("env")).find(std::string("IPMI_PASSWORD=") + kIpmiPassword + "\n"),
            std::string::npos);
}

TEST(IpmiCollector, GivesIpmitoolItsWaitAndTheRunItsTimeOut) {
  CStandIns programs;
  const std::string tool = programs.Add("power-tool", kPowerOutput);
  const struct {
    int timeout;
    const char* n;
    int runMs;
  } cases[] = {{0, "4", 15000}, {-3, "4", 15000}, {2, "2", 10000}, {30, "4", 35000}, {10, "4", 15000}};
  for (const auto& c : cases) {
    EXPECT_EQ(IpmiRunTimeoutMs(c.timeout), c.runMs) << c.timeout;
    EXPECT_EQ(std::to_string(IpmiToolWaitSeconds(c.timeout)), c.n) << c.timeout;
    const CollectOutcome o =
        Ipmi(programs.Context(), IpmiJob("metric=power;timeout=" + std::to_string(c.timeout) + ";ipmitool=" + tool));
    EXPECT_EQ(o.rc, 0) << o.note;
    EXPECT_NE(ReadAll(programs.Record("words")).find(std::string("\n-N\n") + c.n + "\n"), std::string::npos)
        << c.timeout;
  }
}

// ipmitool's run ends by the collection's deadline when that comes first:
// a BMC that does not answer never holds the worker past the poll interval.
TEST(IpmiCollector, TheRunEndsByTheCollectionsDeadline) {
  CStandIns programs;
  const std::string tool = programs.Add("slow-tool", "sleep 60");
  PublishCollectTimeout(0);
  BeginCollectContext(nullptr, CollectNowMs() + 2000, -1);
  const uint64_t start = MonotonicMs();
  const CollectOutcome o = Ipmi(programs.Context(), IpmiJob("metric=power;timeout=30;ipmitool=" + tool));
  const uint64_t took = MonotonicMs() - start;
  EndCollectContext();
  EXPECT_EQ(o.rc, -1);
  EXPECT_NE(o.note.find("(the time this sensor's poll interval allows)"), std::string::npos) << o.note;
  EXPECT_GE(took, 1500u);
  EXPECT_LT(took, 5000u);
}

TEST(IpmiCollector, FailsForOutputWithoutAValueOrAFailedExit) {
  CStandIns programs;
  const struct {
    const char* body;
    const char* cfg;
    int rc;
    double value;
  } cases[] = {
      {"echo '    Instantaneous power reading:   no data'; echo 'Minimum: 90 Watts'", "metric=power", -1, 0},
      {"echo '    Instantaneous power reading:   180 Watts'; exit 1", "metric=power", -1, 0},
      {"echo 'warning: no cipher'; echo 'Temp 1 | 45'", "sensor=Temp 1", 0, 45},
      {"echo 'Temp 1 | 45'", "metric=Power;sensor=Temp 1", -1, 0},
      {"true", "sensor=Temp 1", -1, 0},
      {"kill -SEGV $$", "sensor=Temp 1", -1, 0},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string tool = programs.Add("tool" + std::to_string(i++), c.body);
    const CollectOutcome o = Ipmi(programs.Context(), IpmiJob(std::string(c.cfg) + ";ipmitool=" + tool));
    EXPECT_EQ(o.rc, c.rc) << c.body << ": " << o.note;
    if (c.rc == 0) {
      EXPECT_DOUBLE_EQ(o.value, c.value) << c.body;
    }
    if (c.rc != 0) {
      EXPECT_FALSE(o.note.empty()) << c.body;
    }
  }
}

TEST(IpmiCollector, RefusesValuesAndProgramsBeforeAnythingRuns) {
  CStandIns programs;
  const std::string tool = programs.Add("power-tool", kPowerOutput);
  const std::string words = programs.Record("words");
  const struct {
    std::string cfg;
    std::string user;
    std::string password;
  } refused[] = {
      {"sensor=Temp \"1\"", kIpmiUser, kIpmiPassword},
      {"sensor=Temp&1", kIpmiUser, kIpmiPassword},
      {"metric=reading", kIpmiUser, kIpmiPassword},  // no sensor name
      {"metric=power", "", kIpmiPassword},
      {"metric=power", kIpmiUser, ""},
      {"metric=power", "admin;x", kIpmiPassword},
      {"metric=power", kIpmiUser, std::string("nul\0byte", 8)},
  };
  for (const auto& c : refused) {
    const CollectOutcome o = Ipmi(programs.Context(), IpmiJob(c.cfg + ";ipmitool=" + tool, c.user, c.password));
    EXPECT_EQ(o.rc, -1) << c.cfg << " " << c.user;
    EXPECT_FALSE(o.note.empty()) << c.cfg;
  }
  EXPECT_NE(access(words.c_str(), F_OK), 0) << "a refused collection ran the program";
  // With "power" the sensor name is not looked at.
  EXPECT_EQ(Ipmi(programs.Context(), IpmiJob("metric=power;sensor=a;b&c;ipmitool=" + tool)).rc, 0);

  // A program outside the folder, or a link out of it, is not run.
  ASSERT_EQ(symlink("/bin/sh", (programs.Folder() + "/sh-link").c_str()), 0);
  for (const std::string& program : {std::string("/bin/sh"), programs.Folder() + "/sh-link",
                                     programs.Folder() + "/missing", programs.Folder()}) {
    const CollectOutcome o = Ipmi(programs.Context(), IpmiJob("metric=power;ipmitool=" + program));
    EXPECT_EQ(o.rc, -1) << program;
    EXPECT_NE(o.note.find("must be empty, \"ipmitool\" or an executable file in " + programs.Folder()),
              std::string::npos)
        << o.note;
  }
  CollectJob wrongMethod = IpmiJob("metric=power;ipmitool=" + tool);
  wrongMethod.method = "script";
  EXPECT_EQ(Ipmi(programs.Context(), wrongMethod).rc, -1);
}
