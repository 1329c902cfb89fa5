// A datagram from the agent's own address and port that is not the awaited
// answer neither fails a GET nor hides the answer that follows: net-snmp's
// snmpd in the test's own network namespace answers a slow OID (a pass
// script that waits until the racer has sent), and a racing sender answers every request
// first with junk, an answer cut short or an SNMPv3 message whose MAC fails.
// The GET, serial and in flight alike, reads the agent's value and counts
// the datagram it dropped; a GET the agent leaves unanswered (a community it
// does not know) says at its time-out how many datagrams were dropped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "protocols/snmp/snmp_failure.h"
#include "protocols/snmp/snmp_get_flight.h"
#include "protocols/snmp/snmp_requests.h"
#include "protocols/snmp/snmp_v3.h"
#include "tests/protocols/http/test_peers.h"
#include "tests/protocols/snmp/snmp_racing_sender.h"
#include "tests/service/netns_fixture.h"

// A named namespace: the unity build joins this file with the other SNMP tests.
namespace snmp_racing_answers {

using snmptest::CSnmpRacingSender;

// The slow OIDs: snmpd keeps a pass script's answer a while and gives it
// again without running the script, so each GET asks an OID of its own.
std::string SlowOid() {
  static int asked = 0;
  return "1.3.6.1.4.1.8072.9999." + std::to_string(++asked) + ".0";
}

struct Read {
  int rc = -9;
  double value = 0;
  SnmpFailureRecord failure;
  std::string sentence;
};

// One GET of a slow OID, alone or in flight, v2c or (with user) SNMPv3.
Read Get(bool inFlight, const std::string& community, const SnmpUsmParams& user, int timeoutMs) {
  Read r;
  const std::string oid = SlowOid();
  SnmpVarbindList reply;
  if (inFlight) {
    std::vector<SnmpGetItem> items(1);
    items[0].host = "127.0.0.1";
    items[0].port = 161;
    items[0].community = community;
    items[0].user = user;
    items[0].timeoutMs = timeoutMs;
    items[0].oids = {ParseOidText(oid)};
    SnmpGetInFlight(&items);
    r.rc = items[0].rc;
    reply = items[0].reply;
    SnmpRestoreFailure(items[0].failure);
  } else {
    SnmpClearFailure();
    r.rc = user.user.empty() ? SnmpGet("127.0.0.1", 161, community.c_str(), timeoutMs, {ParseOidText(oid)}, &reply)
                             : SnmpV3Get("127.0.0.1", 161, user, timeoutMs, {ParseOidText(oid)}, &reply);
  }
  r.failure = SnmpLastFailure();
  r.sentence = SnmpFailureSentence("127.0.0.1", 161, timeoutMs);
  SnmpClearFailure();
  if (r.rc == 0 && !reply.empty()) r.value = static_cast<double>(reply[0].number);
  return r;
}

TEST(SnmpRacingAnswers, ADatagramThatIsNotTheAnswerIsDroppedAndTheAnswerAfterItRead) {
  if (system("command -v snmpd >/dev/null 2>&1") != 0) NV_SKIP_OR_FAIL("snmpd is not installed");
  const std::string dir = "/tmp/nv-snmp-race." + std::to_string(getpid());
  ASSERT_EQ(0, system(("rm -rf " + dir + " && mkdir -p " + dir + "/persist").c_str()));
  const std::string community = "nvrace" + std::to_string(getpid());
  const std::string pass = "nvracepass" + std::to_string(getpid());
  // The agent answers the slow OID once the racer has sent its datagram
  // (its mark file), at most 10 s on.
  const std::string mark = dir + "/raced";
  std::ofstream(dir + "/slow.sh") << "[ \"$1\" = -g ] || exit 0\ni=0\nwhile [ ! -e " << mark
                                  << " ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\nrm -f " << mark
                                  << "\necho \"$2\"\necho integer\necho 7\n";
  std::ofstream(dir + "/snmpd.conf") << "agentaddress udp:127.0.0.1:161\nrocommunity " << community
                                     << " default\ncreateUser nvrace SHA \"" << pass
                                     << "\"\nrouser nvrace auth\npass .1.3.6.1.4.1.8072.9999 /bin/sh " << dir
                                     << "/slow.sh\n";
  SnmpUsmParams user;
  user.user = "nvrace";
  user.authProtocol = SnmpUsmParams::kAuthSha1;
  user.authPassphrase = pass;
  struct Case {
    const char* what;
    CSnmpRacingSender::Kind kind;
    bool v3;
    int unreadable;
    int unauthentic;
  };
  const Case cases[] = {
      {"junk", CSnmpRacingSender::kJunk, false, 1, 0},
      {"an answer cut short", CSnmpRacingSender::kCutAnswer, false, 1, 0},
      {"an SNMPv3 message whose MAC fails", CSnmpRacingSender::kWrongMac, true, 0, 1},
  };
  std::vector<Read> seen;
  std::vector<int> sent;
  Read unanswered;
  bool up = false;
  std::string why, raceWhy;
  const bool ran = RunInPrivateNetns("", [&] {
    setenv("SNMP_PERSISTENT_DIR", (dir + "/persist").c_str(), 1);
    CChild agent;
    const bool started = agent.Start({"snmpd", "-f", "-C", "-c", dir + "/snmpd.conf", "-Lf", dir + "/snmpd.log"});
    unsetenv("SNMP_PERSISTENT_DIR");
    if (!started) return;
    const std::string probe =
        "snmpget -v2c -c " + community + " -t 0.2 -r 0 127.0.0.1 .1.3.6.1.2.1.1.3.0 >/dev/null 2>&1";
    for (int i = 0; i < 100 && !up; ++i) {
      up = system(probe.c_str()) == 0;
      if (!up) usleep(100000);
    }
    if (!up) return;
    for (const Case& c : cases) {
      CSnmpRacingSender racer(161, c.kind, mark);
      if (!racer.ok) {
        raceWhy = racer.why;
        return;
      }
      for (bool inFlight : {false, true}) {
        seen.push_back(Get(inFlight, c.v3 ? std::string() : community, c.v3 ? user : SnmpUsmParams{}, 5000));
        sent.push_back(racer.Sent());
      }
    }
    // A community the agent does not know: only the racer answers.
    CSnmpRacingSender racer(161, CSnmpRacingSender::kJunk, mark);
    unanswered = Get(false, "not-" + community, {}, 1000);
  }, &why);
  system(("rm -rf " + dir).c_str());
  if (!ran) NV_SKIP_OR_FAIL(why);
  ASSERT_TRUE(up) << "snmpd did not answer in the namespace";
  ASSERT_TRUE(raceWhy.empty()) << raceWhy;
  ASSERT_EQ(2 * std::size(cases), seen.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    const Case& c = cases[i / 2];
    SCOPED_TRACE(std::string(c.what) + (i % 2 ? ", in flight" : ", alone"));
    EXPECT_GE(sent[i], static_cast<int>(i % 2) + 1) << "the racer answered the GET";
    EXPECT_EQ(0, seen[i].rc) << seen[i].sentence;
    EXPECT_EQ(7.0, seen[i].value);
    // The racer's datagram came first, and was dropped and counted.
    EXPECT_EQ(c.unreadable, seen[i].failure.unreadable);
    EXPECT_EQ(c.unauthentic, seen[i].failure.unauthentic);
  }
  EXPECT_EQ(1, unanswered.rc);
  EXPECT_EQ(SnmpFailureKind::kNoAnswer, unanswered.failure.kind);
  EXPECT_EQ("No answer from the SNMP agent at 127.0.0.1 (UDP port 161) within the time-out of 1000 ms: 1 unreadable "
            "datagram came from its address and was dropped, no answer to the request",
            unanswered.sentence);
}

}  // namespace snmp_racing_answers
