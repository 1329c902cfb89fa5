// The gateway's small parts as tables: the handshake throttle's lines, the
// capabilities JSON, the log texts of probe words, and the remote results
// store's per-call rules.
#include <gtest/gtest.h>

#include <ctime>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "collect/remote/remote_results_store.h"
#include "probes/central/gateway/handshake_throttle.h"
#include "probes/central/sessions/central_session.h"

namespace {

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

const char kTail[] =
    " (an enrolling probe needs the ca.pem of this central; a data session needs a certificate this central issued)";

TEST(HandshakeThrottle, PrintsOneLineAMinutePerAddressWithTheCountItKeptQuiet) {
  struct Step {
    const char* address;
    int64_t at;
    const char* reason;
    std::string lines;
  };
  const std::string a = "[gateway] TLS handshake from 10.0.0.1 failed: ";
  const std::vector<Step> steps = {
      {"10.0.0.1", 1000, "bad", a + "bad" + kTail + "\n"},
      {"10.0.0.1", 1010, "bad", ""},
      {"10.0.0.1", 1020, "bad", ""},
      {"10.0.0.1", 1030, "bad", ""},
      {"10.0.0.1", 1059, "bad", ""},
      {"10.0.0.1", 1060, "", a + "no reason given" + kTail + " (repeated 4 times since the previous line for this address)\n"},
      {"10.0.0.1", 1070, "x", ""},
      {"10.0.0.1", 1200, "y", a + "y" + kTail + " (repeated 1 time since the previous line for this address)\n"},
      {"10.0.0.2", 1210, "z", "[gateway] TLS handshake from 10.0.0.2 failed: z" + std::string(kTail) + "\n"},
      {"10.0.0.2", 1211, "z", ""},
      // The first address's minute has passed: its entry goes (no count).
      {"10.0.0.3", 1300, "w",
       "[gateway] TLS handshake from 10.0.0.2 failed 1 more time(s) in the minute after its line above\n"
       "[gateway] TLS handshake from 10.0.0.3 failed: w" + std::string(kTail) + "\n"},
  };
  HandshakeThrottle t;
  for (const Step& s : steps) EXPECT_EQ(s.lines, Join(t.Note(s.address, s.reason, s.at))) << s.address << " " << s.at;
  EXPECT_EQ(1u, t.Size());
}

TEST(HandshakeThrottle, EvictsTheOldestOfSixtyFourAndStopSummarisesOnce) {
  HandshakeThrottle t;
  for (int i = 0; i < 64; ++i) t.Note("10.1.0." + std::to_string(i), "r", 1000 + i / 8);
  t.Note("10.1.0.0", "r", 1001);  // one quiet failure for the oldest
  t.Note("10.1.0.9", "r", 1020);
  const std::string lines = Join(t.Note("10.1.1.1", "r", 1030));
  EXPECT_EQ(0u, lines.find("[gateway] TLS handshake from 10.1.0.0 failed 1 more time(s) in the minute after its line above\n"))
      << lines;
  EXPECT_NE(std::string::npos, lines.find("from 10.1.1.1 failed: r"));
  EXPECT_EQ(64u, t.Size());
  EXPECT_EQ("[gateway] TLS handshake from 10.1.0.9 failed 1 more time(s) in the minute after its line above\n",
            Join(t.Drain()));
  EXPECT_EQ("", Join(t.Drain())) << "a second stop prints nothing";
  EXPECT_EQ(0u, t.Size());
}

TEST(CentralSessionTexts, CapabilitiesJsonAndLogTexts) {
  probe_caps_t caps = probe_caps_t_init_zero;
  caps.snmp = true;
  caps.icmp = true;
  caps.flow = true;
  EXPECT_EQ("{}", CapabilitiesJson(nullptr));
  EXPECT_EQ("{\"snmp\":true,\"wmi\":false,\"icmp\":true,\"npcap\":false,\"ipv6\":false,\"flow\":true}",
            CapabilitiesJson(&caps));
  struct Case {
    std::vector<std::string> methods;
    bool listed;
  };
  const std::vector<Case> cases = {
      {{"icmp", "snmp"}, true},  {{"a_1"}, true},           {{""}, false},
      {{"Icmp"}, false},         {{"x\"y"}, false},         {{std::string(33, 'a')}, false},
      {{std::string(32, 'a')}, true},
  };
  for (const Case& c : cases) {
    std::vector<char*> names;
    for (const std::string& m : c.methods) names.push_back(const_cast<char*>(m.c_str()));
    caps.methods = names.data();
    caps.methods_count = static_cast<pb_size_t>(names.size());
    const std::string json = CapabilitiesJson(&caps);
    EXPECT_EQ(c.listed, json.find("\"methods\":[") != std::string::npos) << json;
  }
  std::vector<char*> many(65, const_cast<char*>("icmp"));
  caps.methods = many.data();
  caps.methods_count = 65;
  EXPECT_EQ(std::string::npos, CapabilitiesJson(&caps).find("methods")) << "more than 64 names";
  caps.methods_count = 2;
  EXPECT_NE(std::string::npos, CapabilitiesJson(&caps).find("\"methods\":[\"icmp\",\"icmp\"]}"));

  EXPECT_EQ("(none)", SafeLogText(nullptr));
  EXPECT_EQ("(none)", SafeLogText(""));
  EXPECT_EQ("a b", SafeLogText("a\nb"));
  EXPECT_EQ(std::string(64, 'x'), SafeLogText(std::string(100, 'x').c_str()));
  EXPECT_TRUE(IsProbeGuidText("5f0c2a4e-1b3d-4c5e-8f70-123456789abc"));
  EXPECT_FALSE(IsProbeGuidText("5f0c2a4e-1b3d-4c5e-8f70-123456789ab"));
  EXPECT_FALSE(IsProbeGuidText("5f0c2a4e-1b3d-4c5e-8f70-123456789abg"));
  EXPECT_FALSE(IsProbeGuidText("5f0c2a4e'1b3d-4c5e-8f70-123456789abc"));
  EXPECT_FALSE(IsProbeGuidText(nullptr));
}

// The store's rules, each a small story on a fresh store.
struct StoreCase {
  const char* name;
  void (*run)(RemoteResultsStore& s, int64_t now);
};

// A take as text: the result code, the judged readings, and in brackets
// the earlier ones as "time:instance=value" ("time:failed" for a failure),
// times relative to now.
std::string Taken(RemoteResultsStore& s, int64_t pbid, int64_t now, int64_t* last = nullptr,
                  std::vector<RemoteInstanceState>* states = nullptr, RemoteSensorState* state = nullptr,
                  int64_t interval = 0, int32_t* restored = nullptr) {
  std::vector<nv_reading_t> out;
  int64_t t = 0;
  RemoteTakeExtras extras;
  extras.interval_s = interval;
  const int rc = s.TakeNext(pbid, 7, "c", now, &out, &t, 0, state, nullptr, states, 0, &extras);
  if (last) *last = t;
  if (restored) *restored = extras.restored;
  std::string text = std::to_string(rc);
  for (const nv_reading_t& r : out) text += " " + r.instance + "=" + std::to_string(static_cast<int>(r.value));
  if (!extras.earlier.empty()) {
    text += " [";
    for (size_t i = 0; i < extras.earlier.size(); ++i) {
      const nv_timed_readings_t& e = extras.earlier[i];
      if (i) text += " ";
      text += std::to_string(e.time - now) + ":";
      if (e.failed) text += "failed";
      for (size_t k = 0; k < e.readings.size(); ++k)
        text += (k ? "," : "") + e.readings[k].instance + "=" + std::to_string(static_cast<int>(e.readings[k].value));
    }
    text += "]";
  }
  return text;
}

TEST(RemoteResultsStore, HandsOutEveryReadingOnceWithTheNewestJudged) {
  const int64_t now = static_cast<int64_t>(time(nullptr));
  const std::vector<StoreCase> cases = {
      {"two readings between cycles: the newer judged, the older at its time",
       [](RemoteResultsStore& s, int64_t now) {
         s.StoreReading(5, 7, "c", "", "", now - 60, 3, 1);
         s.StoreReading(5, 7, "c", "", "", now - 30, 3, 2);
         int64_t last = 0;
         EXPECT_EQ("0 =2 [-60:=1]", Taken(s, 5, now, &last));
         EXPECT_EQ(now - 30, last) << "the judged readings' time";
         EXPECT_EQ("1", Taken(s, 5, now, &last));
         EXPECT_EQ(now - 30, last) << "nothing fresh: the newest time";
       }},
      {"a backlog of a cut: every reading once, in order, the newest judged",
       [](RemoteResultsStore& s, int64_t now) {
         for (int i = 0; i < 6; ++i) s.StoreReading(5, 7, "c", "", "", now - 180 + 30 * i, -1, i);
         EXPECT_EQ("0 =5 [-180:=0 -150:=1 -120:=2 -90:=3 -60:=4]", Taken(s, 5, now));
         s.StoreReading(5, 7, "c", "", "", now - 90, -1, 3);  // a replay of a handed-out one
         s.StoreReading(5, 7, "c", "", "", now - 30, -1, 5);
         EXPECT_EQ("1", Taken(s, 5, now)) << "nothing is handed out twice";
       }},
      {"a late reading, older than the newest: at its time, not judged",
       [](RemoteResultsStore& s, int64_t now) {
         s.StoreReading(5, 7, "c", "", "", now - 30, -1, 2);
         s.StoreReading(5, 7, "c", "", "", now - 60, -1, 1);
         EXPECT_EQ("0 =2 [-60:=1]", Taken(s, 5, now));
       }},
      {"readings too old to judge are still handed out for the series",
       [](RemoteResultsStore& s, int64_t now) {
         s.StoreReading(5, 7, "c", "", "", now - 5000, -1, 1);
         s.StoreReading(5, 7, "c", "", "", now - 4970, -1, 2);
         int64_t last = 0;
         EXPECT_EQ("1 [-5000:=1 -4970:=2]", Taken(s, 5, now, &last));
         EXPECT_EQ(now - 4970, last);
       }},
      {"a sensor holds a day of its interval: the oldest beyond are dropped and counted",
       [](RemoteResultsStore& s, int64_t now) {
         // Before the interval is known a day of a 10-s sensor is held.
         for (int i = 0; i < 30; ++i) s.StoreReading(5, 7, "c", "", "", now - 90000 + 3600 * i, -1, i);
         EXPECT_EQ(0u, s.DroppedReadings(5));
         const std::string taken = Taken(s, 5, now - 90000 + 3600 * 29, nullptr, nullptr, nullptr, 3600);
         EXPECT_EQ(6u, s.DroppedReadings(5)) << "30 readings of an hourly sensor, 24 kept";
         EXPECT_EQ(0u, s.DroppedReadings(6));
         std::unordered_map<int64_t, uint64_t> byProbe;
         s.DroppedReadingsByProbe(&byProbe);
         EXPECT_EQ(6u, byProbe[5]);
         EXPECT_EQ(0u, taken.find("0 =29 [")) << taken;
         EXPECT_NE(std::string::npos, taken.find(":=6 ")) << taken;
         EXPECT_EQ(std::string::npos, taken.find(":=5 ")) << taken;
       }},
      {"a failure after a reading of the same time: dropped for the sensor, kept for an instance",
       [](RemoteResultsStore& s, int64_t now) {
         s.StoreReading(5, 7, "c", "a", "", now - 30, -1, 1);
         s.StoreSensorState(5, 7, "c", now - 30, -1, 0, "down");
         RemoteSensorState st;
         EXPECT_FALSE(s.GetSensorState(5, 7, "c", now, 0, &st));
         s.StoreInstanceState(5, 7, "c", "b", now - 30, -1, 0, "b failed");
         std::vector<RemoteInstanceState> states;
         EXPECT_EQ(1, s.ListInstanceStates(5, 7, "c", now, &states));
         s.StoreInstanceState(5, 7, "c", "b", now - 40, -1, 0, "older than a reading");
         EXPECT_EQ(1, s.ListInstanceStates(5, 7, "c", now, &states));
       }},
      {"a clock that jumped back: the newest stays current unless it lay far ahead",
       [](RemoteResultsStore& s, int64_t now) {
         s.StoreReading(5, 7, "c", "", "", now - 10, -1, 1);
         s.StoreReading(5, 7, "c", "", "", now - 20, -1, 2);
         std::vector<nv_reading_t> out;
         ASSERT_EQ(0, s.ReadReadings(5, 7, "c", now, &out));
         EXPECT_EQ(1, out[0].value);
         s.StoreReading(5, 8, "c", "", "", now - 60, -1, 3);
         s.StoreReading(5, 8, "c", "", "", now + 5000, -1, 1);
         s.StoreReading(5, 8, "c", "", "", now - 1, -1, 2);
         ASSERT_EQ(0, s.ReadReadings(5, 8, "c", now, &out));
         EXPECT_EQ(2, out[0].value);
         EXPECT_EQ(1u, s.DroppedReadings(5)) << "the one stamped far in the future, counted";
         std::vector<nv_reading_t> taken;
         int64_t last = 0;
         RemoteTakeExtras extras;
         EXPECT_EQ(0, s.TakeNext(5, 8, "c", now, &taken, &last, 0, nullptr, nullptr, nullptr, 0, &extras));
         ASSERT_EQ(1u, extras.earlier.size()) << "the one before the clock ran ahead stays";
         EXPECT_EQ(now - 60, extras.earlier[0].time);
       }},
      {"a clock put back during a session: a reading older than the newest handed out is written at its time, "
       "never judged, and a replay of a handed-out one is not written again",
       [](RemoteResultsStore& s, int64_t now) {
         s.StoreReading(5, 7, "c", "", "", now - 30, -1, 5);
         EXPECT_EQ("0 =5", Taken(s, 5, now));
         s.StoreReading(5, 7, "c", "", "", now - 630, -1, 6);  // the clock ten minutes back
         s.StoreReading(5, 7, "c", "", "", now - 600, -1, 7);
         s.StoreReading(5, 7, "c", "", "", now - 30, -1, 5);   // a replay
         EXPECT_EQ("1 [-630:=6 -600:=7]", Taken(s, 5, now));
         s.StoreReading(5, 7, "c", "", "", now - 630, -1, 6);  // replays of those
         s.StoreReading(5, 7, "c", "", "", now - 600, -1, 7);
         EXPECT_EQ("1", Taken(s, 5, now));
         s.StoreReading(5, 7, "c", "", "", now - 570, -1, 8);
         s.StoreReading(5, 7, "c", "", "", now - 5, -1, 9);
         EXPECT_EQ("0 =9 [-570:=8]", Taken(s, 5, now));
       }},
      {"five failures of a cut and the reading after it: each failure marks the series at its time",
       [](RemoteResultsStore& s, int64_t now) {
         s.StoreReading(5, 7, "c", "", "", now - 200, -1, 1);
         for (int i = 0; i < 5; ++i) s.StoreSensorState(5, 7, "c", now - 180 + 30 * i, -1, 3, "no answer in time");
         s.StoreReading(5, 7, "c", "", "", now - 20, -1, 2);
         EXPECT_EQ("0 =2 [-200:=1 -180:failed -150:failed -120:failed -90:failed -60:failed]", Taken(s, 5, now));
         EXPECT_EQ("1", Taken(s, 5, now));
       }},
      {"a cut that ends in failures: the newest failure judged, the earlier outcomes at their times",
       [](RemoteResultsStore& s, int64_t now) {
         s.StoreReading(5, 7, "c", "", "", now - 120, -1, 1);
         s.StoreSensorState(5, 7, "c", now - 90, -1, 3, "no answer in time");
         s.StoreSensorState(5, 7, "c", now - 60, -1, 3, "refused");
         s.StoreSensorState(5, 7, "c", now - 30, -1, 3, "nothing listens");
         RemoteSensorState st;
         EXPECT_EQ("2 [-120:=1 -90:failed -60:failed]", Taken(s, 5, now, nullptr, nullptr, &st));
         EXPECT_EQ("nothing listens", st.reason);
         EXPECT_EQ(now - 30, st.time);
         s.StoreSensorState(5, 7, "c", now - 60, -1, 3, "refused");  // a replay
         s.StoreSensorState(5, 7, "c", now - 30, -1, 3, "nothing listens");
         EXPECT_EQ("1", Taken(s, 5, now));
       }},
      {"a failure older than an outcome handed out is written at its time, never judged; one not a failure "
       "marks nothing",
       [](RemoteResultsStore& s, int64_t now) {
         s.StoreReading(5, 7, "c", "", "", now - 30, -1, 1);
         EXPECT_EQ("0 =1", Taken(s, 5, now));
         s.StoreSensorState(5, 7, "c", now - 90, -1, 3, "late");
         s.StoreSensorState(5, 7, "c", now - 60, -3, 4, "not judged");
         EXPECT_EQ("1 [-90:failed]", Taken(s, 5, now));
         s.StoreSensorState(5, 7, "c", now - 20, 0, 0, "");
         EXPECT_EQ("2", Taken(s, 5, now)) << "a success without readings, newer: judged";
       }},
      {"a failure too old to judge still marks the series",
       [](RemoteResultsStore& s, int64_t now) {
         s.StoreSensorState(5, 7, "c", now - 5000, -1, 3, "no answer in time");
         int64_t last = 0;
         EXPECT_EQ("1 [-5000:failed]", Taken(s, 5, now, &last));
         EXPECT_EQ(now - 5000, last);
       }},
      {"a reading arriving after a failure of its time replaces it",
       [](RemoteResultsStore& s, int64_t now) {
         s.StoreSensorState(5, 7, "c", now - 30, -1, 3, "no answer in time");
         s.StoreReading(5, 7, "c", "", "", now - 30, -1, 4);
         EXPECT_EQ("0 =4", Taken(s, 5, now));
       }},
      {"failures beyond a day of the interval: the oldest dropped and counted",
       [](RemoteResultsStore& s, int64_t now) {
         for (int i = 0; i < 30; ++i) s.StoreSensorState(5, 7, "c", now - 90000 + 3600 * i, -1, 3, "down");
         const std::string taken = Taken(s, 5, now - 90000 + 3600 * 29, nullptr, nullptr, nullptr, 3600);
         EXPECT_EQ(6u, s.DroppedReadings(5)) << "30 failures of an hourly sensor, 24 kept";
         EXPECT_EQ(0u, taken.find("2 [")) << taken;
       }},
      {"a failure before the newest reading marks the series at its time; the reading is judged",
       [](RemoteResultsStore& s, int64_t now) {
         s.StoreReading(5, 7, "c", "", "", now - 150, -1, 3);
         s.StoreSensorState(5, 7, "c", now - 100, -1, 3, "timed out");
         s.StoreReading(5, 7, "c", "", "", now - 50, -1, 4);
         EXPECT_EQ("0 =4 [-150:=3 -100:failed]", Taken(s, 5, now));
       }},
      {"a failure after the readings is judged; the readings go to the series",
       [](RemoteResultsStore& s, int64_t now) {
         s.StoreReading(5, 7, "c", "", "", now - 100, -1, 4);
         s.StoreSensorState(5, 7, "c", now - 50, -1, 3, "timed out");
         RemoteSensorState st;
         EXPECT_EQ("2 [-100:=4]", Taken(s, 5, now, nullptr, nullptr, &st));
         EXPECT_EQ("timed out", st.reason);
         EXPECT_EQ(3, st.note);
         EXPECT_EQ("1", Taken(s, 5, now));
       }},
      {"no outcome at all is -1; outcomes all taken or too old are 1 with the newest time",
       [](RemoteResultsStore& s, int64_t now) {
         EXPECT_EQ("-1", Taken(s, 5, now));
         s.StoreReading(5, 7, "c", "", "", now - 1000, -1, 1);
         int64_t last = 0;
         EXPECT_EQ("1 [-1000:=1]", Taken(s, 5, now, &last)) << "too old to judge, not too old for the series";
         EXPECT_EQ(now - 1000, last);
         EXPECT_EQ("1", Taken(s, 5, now, &last));
         EXPECT_EQ(now - 1000, last);
       }},
      {"-1 and 1 with the newest time",
       [](RemoteResultsStore& s, int64_t now) {
         s.StoreSensorState(5, 7, "c", now - 10, -1, 0, "");
         EXPECT_EQ("2", Taken(s, 5, now));
         int64_t last = 0;
         EXPECT_EQ("1", Taken(s, 5, now, &last));
         EXPECT_EQ(now - 10, last);
       }},
      {"pushed values under pbid 0 never mix with a probe's",
       [](RemoteResultsStore& s, int64_t now) {
         s.StoreReading(0, 7, "c", "", "", now, -1, 1);
         s.StoreReading(64, 7, "c", "", "", now, -1, 2);  // the same shard as 0
         std::vector<nv_reading_t> out;
         ASSERT_EQ(0, s.ReadReadings(0, 7, "c", now, &out));
         EXPECT_EQ(1, out.at(0).value);
         EXPECT_EQ("0 =2", Taken(s, 64, now));
         EXPECT_EQ(-1, s.ReadReadings(5, 7, "c", now, &out));
       }},
      {"an instance's failure goes out with the readings of its time, labelled by instance",
       [](RemoteResultsStore& s, int64_t now) {
         s.StoreReading(5, 7, "c", "c:", "Disk C", now - 60, -1, 70);
         s.StoreReading(5, 7, "c", "d:", "Disk D", now - 60, -1, 10);
         s.StoreInstanceState(5, 7, "c", "Disk C", now - 30, -1, 0, "full");
         s.StoreReading(5, 7, "c", "d:", "Disk D", now - 30, -1, 20);
         std::vector<RemoteInstanceState> states;
         EXPECT_EQ("0 d:=20 [-60:c:=70,d:=10]", Taken(s, 5, now, nullptr, &states));
         ASSERT_EQ(1u, states.size());
         EXPECT_EQ("c:", states[0].label);
         EXPECT_EQ("full", states[0].reason);
         EXPECT_EQ("1", Taken(s, 5, now, nullptr, &states));
         EXPECT_TRUE(states.empty());
       }},
      {"an instance's failure older than the newest readings is left behind",
       [](RemoteResultsStore& s, int64_t now) {
         s.StoreInstanceState(5, 7, "c", "Disk C", now - 60, -1, 0, "full");
         s.StoreReading(5, 7, "c", "c:", "Disk C", now - 30, -1, 80);
         s.StoreReading(5, 7, "c", "d:", "Disk D", now - 30, -1, 20);
         std::vector<RemoteInstanceState> states;
         EXPECT_EQ("0 c:=80 d:=20", Taken(s, 5, now, nullptr, &states));
         EXPECT_TRUE(states.empty());
       }},
      {"when every reading waits for an older failure, the failures are dropped",
       [](RemoteResultsStore& s, int64_t now) {
         s.StoreInstanceState(5, 7, "c", "Disk C", now - 60, -1, 0, "full");
         s.StoreReading(5, 7, "c", "c:", "Disk C", now - 30, -1, 80);
         std::vector<RemoteInstanceState> states;
         EXPECT_EQ("0 c:=80", Taken(s, 5, now, nullptr, &states));
         EXPECT_TRUE(states.empty());
       }},
  };
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteResultsStore s;
    c.run(s, now);
  }
  RemoteResultsStore fresh;
  EXPECT_EQ(0u, fresh.KeyCount()) << "empty after a restart";
}

TEST(RemoteResultsStore, PrunesByTheStoredItemsTimeAtMostOnceAMinuteAndKeepsWhatWasNotTaken) {
  RemoteResultsStore s;
  const int64_t now = static_cast<int64_t>(time(nullptr));
  std::vector<nv_reading_t> out;
  int64_t last = 0;
  s.StoreReading(0, 3, "c", "", "", now - 2800, -1, 1);
  s.StoreReading(0, 1, "c", "", "", now - 2790, -1, 1);
  s.StoreReading(0, 2, "c", "", "", now - 2790, -1, 1);
  EXPECT_EQ(3u, s.KeyCount()) << "pruned less than a minute of item time ago";
  ASSERT_EQ(1, s.TakeNext(0, 3, "c", now, &out, &last, 0, nullptr, nullptr, nullptr));
  ASSERT_EQ(1, s.TakeNext(0, 1, "c", now, &out, &last, 0, nullptr, nullptr, nullptr));
  s.StoreReading(0, 4, "c", "new", "", now, -1, 1);
  EXPECT_EQ(2u, s.KeyCount()) << "the two taken ones older than 2700 s at the new item's time; not the waiting one";
  s.StoreReading(0, 4, "c", "newer", "", now + 86400, -1, 1);
  EXPECT_EQ(1u, s.KeyCount()) << "a reading nobody takes waits a day";
}

// A probe's values are spread over the shards by device and code: taken
// and old, they are pruned in every shard, and no other probe's; its batch
// flag goes with the flag cleared; a sensor nothing is stored for any more
// is still pruned by the other sensors' stores.
TEST(RemoteResultsStore, AProbesValuesArePrunedInEveryShard) {
  const int64_t now = static_cast<int64_t>(time(nullptr));
  RemoteResultsStore s;
  const char* const codes[] = {"ping", "cpu", "disk", "http_status", "snmp_uptime", "mem"};
  std::vector<nv_reading_t> readings;
  int64_t taken = 0;
  for (int64_t did = 1; did <= 200; ++did)
    for (const char* code : codes) {
      s.StoreReading(5, did, code, "", "", now - 3000, -1, 1);
      s.StoreReading(6, did, code, "", "", now - 10, -1, 2);
      s.TakeNext(5, did, code, now, &readings, &taken, 0, nullptr, nullptr, nullptr);
    }
  s.NoteBatchFlag(5, true, now);
  s.NoteBatchFlag(6, true, now);
  for (int i = 0; i < 600; ++i) s.StoreReading(8, 100 + i, "new", "", "", now + 60, -1, 1);  // prunes every shard
  EXPECT_EQ(1200u + 600u, s.KeyCount());
  s.NoteBatchFlag(5, false, now);
  EXPECT_EQ(0, s.BatchFlagSince(5));
  EXPECT_EQ(now, s.BatchFlagSince(6));
  EXPECT_EQ(-1, s.ReadReadings(5, 17, "cpu", now, &readings));
  EXPECT_EQ(0, s.ReadReadings(6, 17, "cpu", now, &readings));

  RemoteResultsStore t;
  t.StoreReading(7, 1, "gone", "", "", now - 3000, -1, 1);
  int64_t last = 0;
  ASSERT_EQ(1, t.TakeNext(7, 1, "gone", now, &readings, &last, 0, nullptr, nullptr, nullptr));
  for (int i = 0; i < 600; ++i) t.StoreReading(8, 100 + i, "live", "", "", now, -1, 1);
  std::vector<nv_reading_t> none;
  EXPECT_EQ(-1, t.ReadReadings(7, 1, "gone", now - 3000, &none)) << "pruned without a store of its own";
  EXPECT_EQ(600u, t.KeyCount());
}


// Removals (pruned entries) move other entries within a shard: every one left must still answer with its own values, in any order
// of taking, and a sensor's several instances must survive the same.
TEST(RemoteResultsStore, EntriesLeftAfterRemovalsKeepTheirOwnValues) {
  const int64_t now = static_cast<int64_t>(time(nullptr));
  RemoteResultsStore s;
  std::vector<int64_t> dids;  // scattered ids: colliding places in the index
  std::mt19937_64 rng(98);
  std::set<int64_t> seen;
  while (dids.size() < 3000) {
    const int64_t did = static_cast<int64_t>(rng() % 1000000000) + 1;
    if (seen.insert(did).second) dids.push_back(did);
  }
  std::vector<nv_reading_t> taken;
  int64_t at = 0;
  for (size_t i = 0; i < dids.size(); ++i) {
    s.StoreReading(5, dids[i], "ping", "", "", now - 3000, -1, -1);
    ASSERT_EQ(1, s.TakeNext(5, dids[i], "ping", now, &taken, &at, 0, nullptr, nullptr, nullptr));
    s.StoreReading(7, dids[i], "ping", "", "", i % 2 ? now - 3000 : now, -1, static_cast<double>(dids[i]));
  }
  s.StoreReading(9, 1, "disk", "C:", "C:", now, -1, 1);
  s.StoreReading(9, 1, "disk", "D:", "D:", now, -1, 2);
  s.StoreReading(9, 1, "disk", "E:", "E:", now, -1, 3);
  s.StoreReading(9, 1, "disk", "C:", "C:", now - 3000, -1, 9);  // older than held: waits behind it
  {
    std::vector<nv_reading_t> r;
    int64_t last = 0;
    for (size_t i = 1; i < dids.size(); i += 2)  // the old ones taken (for the series), so that they may go
      ASSERT_EQ(1, s.TakeNext(7, dids[i], "ping", now, &r, &last, 0, nullptr, nullptr, nullptr));
  }
  for (int i = 0; i < 600; ++i) s.StoreReading(8, i, "live", "", "", now + 120, -1, 1);  // prunes every shard

  std::vector<nv_reading_t> r;
  int64_t last = 0, elapsed = 0;
  RemoteSensorState state;
  std::vector<RemoteInstanceState> instances;
  // The fetch hints change nothing, for held keys, forgotten ones (shards
  // left empty) and ones never stored; a take may be given the code's hash.
  const uint64_t ping = RemoteResultsStore::CodeHash("ping");
  for (size_t i = dids.size(); i-- > 0;) {
    const int64_t did = dids[i];
    SCOPED_TRACE(did);
    for (int64_t pbid : {5, 7, 11}) {
      s.FetchAhead(pbid, did, ping);
      s.FetchEntryAhead(pbid, did, ping);
    }
    EXPECT_EQ(-1, s.ReadReadings(5, did, "ping", now, &r));
    if (i % 2) {
      EXPECT_EQ(-1, s.TakeNext(7, did, "ping", now, &r, &last, 0, &state, &elapsed, &instances));
      continue;
    }
    ASSERT_EQ(0, s.TakeNext(7, did, "ping", now, &r, &last, 0, &state, &elapsed, &instances, i % 4 ? ping : 0));
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(static_cast<double>(did), r[0].value);
  }
  for (size_t i = 0; i < dids.size(); i += 2)
    ASSERT_EQ(1, s.TakeNext(7, dids[i], "ping", now, &r, &last, 0, &state, &elapsed, &instances)) << dids[i];

  ASSERT_EQ(0, s.TakeNext(9, 1, "disk", now, &r, &last, 0, &state, &elapsed, &instances));
  ASSERT_EQ(3u, r.size());
  double sum = 0;
  for (const nv_reading_t& x : r) sum += x.value;
  EXPECT_EQ(6, sum);
  EXPECT_EQ(1500u + 600u + 1u, s.KeyCount());
}

}  // namespace
