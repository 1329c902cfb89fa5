// The presence sweep on both databases, with times passed in: silent probes
// go offline and heard ones come back, with the host network and its grace
// period honoured, "disabled" never touched, and each change an incident on
// the probe-health device opened or cleared through the event sink.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "alerts/event_alert_sink.h"
#include "inventory/devices/builtin_devices.h"
#include "probes/central/registry/probe_presence.h"
#include "probes/central/registry/probe_registry.h"
#include "telemetry/event_store.h"
#include "telemetry/event_store_files.h"
#include "telemetry/telemetry_receiver.h"
#include "tests/probes/central/central_test_db.h"

namespace {

using centraltest::CentralDb;
using centraltest::Logged;

std::string N(int64_t v) { return std::to_string(static_cast<long long>(v)); }

// A sink that keeps what it is handed and answers as told.
class CRecordingSink : public ITelemetrySink {
 public:
  int Consume(const TelemetryEvent& event) override {
    seen.push_back(event);
    return answer;
  }
  std::vector<TelemetryEvent> seen;
  int answer = 0;
};

class ProbePresence : public CentralDb {
 protected:
  void SetUp() override {
    CentralDb::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_EQ(0, CProbeRegistry(db()).EnsureLocalProbeRow("This server", 1));
  }
  // A remote probe in status, last seen at (NULL when none).
  int64_t AddProbe(const std::string& guid, const std::string& status, std::optional<int64_t> seenAt) {
    int64_t pbid = 0;
    Logged([&] { EXPECT_EQ(0, CProbeRegistry(db()).RegisterEnrolledProbe(guid.c_str(), nullptr, 0, guid.c_str(), 1, &pbid)); });
    Exec("UPDATE nrvn_s_probe SET cert_fingerprint = NULL, status = '" + status + "', last_seen_at = " +
         (seenAt ? N(*seenAt) : "NULL") + " WHERE pbid = " + N(pbid));
    return pbid;
  }
  std::string Status(int64_t pbid) { return One("SELECT status FROM nrvn_s_probe WHERE pbid = " + N(pbid)); }
};

TEST_P(ProbePresence, SweepFollowsSilenceTheHostNetworkAndItsGrace) {
  const int64_t now = 100000;
  struct Case {
    const char* what;
    const char* status;
    std::optional<int64_t> seenAt;
    bool hostDown;
    int64_t restoredAt;
    const char* want;
    const char* event;
  } cases[] = {
      {"never seen (0)", "enrolled", 0, false, 0, "enrolled", ""},
      {"never seen (NULL)", "enrolled", std::nullopt, false, 0, "enrolled", ""},
      {"silent 181 s", "enrolled", now - 181, false, 0, "offline", "probe.offline"},
      {"silent exactly 180 s", "enrolled", now - 180, false, 0, "enrolled", ""},
      {"offline, seen exactly 180 s ago", "offline", now - 180, false, 0, "enrolled", "probe.online"},
      {"offline and still silent", "offline", now - 500, false, 0, "offline", ""},
      {"host network down: no change", "enrolled", now - 1000, true, 0, "enrolled", ""},
      {"host network down: none comes back", "offline", now - 10, true, 0, "offline", ""},
      {"within the grace after the network returned", "enrolled", now - 1000, false, now - 100, "enrolled", ""},
      {"the grace's last second", "enrolled", now - 1000, false, now - 180, "enrolled", ""},
      {"after the grace", "enrolled", now - 1000, false, now - 181, "offline", "probe.offline"},
      {"back online within the grace", "offline", now - 10, false, now - 100, "enrolled", "probe.online"},
      {"disabled and silent", "disabled", now - 1000, false, 0, "disabled", ""},
  };
  int i = 0;
  for (const Case& c : cases) {
    Exec("DELETE FROM nrvn_s_probe WHERE pbid > 1");
    const int64_t pbid = AddProbe("g-case-" + N(++i), c.status, c.seenAt);
    CRecordingSink sink;
    const std::string log = Logged([&] { EXPECT_EQ(0, ProbeOfflineSweep(db(), 180, now, &sink, c.hostDown, c.restoredAt)); });
    EXPECT_EQ(c.want, Status(pbid)) << c.what;
    EXPECT_EQ(c.event[0] ? 1u : 0u, sink.seen.size()) << c.what;
    if (sink.seen.empty()) continue;
    const TelemetryEvent& e = sink.seen[0];
    EXPECT_EQ(c.event, e.msgid) << c.what;
    EXPECT_EQ(4, e.kind);
    EXPECT_EQ(now, e.ts_unix);
    EXPECT_EQ("norvane-probe", e.app);
    EXPECT_EQ("g-case-" + N(i), e.host);
    int64_t did = 0;
    EXPECT_EQ(1, ProbeHealthDeviceId(db(), &did, pbid));
    EXPECT_EQ(did, e.did) << c.what;
    if (e.msgid == "probe.offline") {
      EXPECT_EQ(3, e.severity);
      EXPECT_EQ("Remote probe 'g-case-" + N(i) + "' offline: no contact for " + N(now - *c.seenAt) +
                    "s; its sensors are not judged while it is silent (their charts show Norvane not observing)",
                e.message);
    } else {
      EXPECT_EQ(6, e.severity);
      EXPECT_EQ("Remote probe 'g-case-" + N(i) + "' back online", e.message);
    }
  }
  EXPECT_EQ(1, ProbeOfflineSweep(nullptr, 180, now, nullptr, false, 0));
  EXPECT_EQ(1, ProbeOfflineSweep(db(), 0, now, nullptr, false, 0));
  EXPECT_EQ(1, ProbeOfflineSweep(db(), 180, 0, nullptr, false, 0));
}

TEST_P(ProbePresence, ReEnrolledOfflineProbeComesBackAtTheNextSweep) {
  const int64_t pbid = AddProbe("g-back", "enrolled", 1000);
  CRecordingSink sink;
  Logged([&] { ProbeOfflineSweep(db(), 180, 2000, &sink, false, 0); });
  EXPECT_EQ("offline", Status(pbid));
  int64_t again = 0;
  Logged([&] { EXPECT_EQ(0, CProbeRegistry(db()).RegisterEnrolledProbe("g-back", nullptr, 0, "g-back", 2100, &again)); });
  EXPECT_EQ(pbid, again);
  EXPECT_EQ("offline", Status(pbid)) << "re-enrolment leaves it to the sweep";
  Logged([&] { ProbeOfflineSweep(db(), 180, 2130, &sink, false, 0); });
  EXPECT_EQ("enrolled", Status(pbid));
  ASSERT_EQ(2u, sink.seen.size());
  EXPECT_EQ("probe.online", sink.seen[1].msgid);
}

TEST_P(ProbePresence, OfflineOpensAnIncidentOnTheHealthDeviceAndOnlineClearsIt) {
  const int64_t pbid = AddProbe("g-incident", "enrolled", 1000);
  int64_t did = 0;
  ASSERT_EQ(1, ProbeHealthDeviceId(db(), &did, pbid));
  CEventStore events;
  const std::string file = GetParam() == CDBU::kSqlite ? DbFolder() + "/events.db"
                                                        : (testing::TempDir() + "nv-presence-events-" + N(getpid()) + ".db");
  ASSERT_EQ(0, events.Open(file.c_str()));
  CEventAlertSink sink;
  sink.Init(&events, db(), 3);
  Logged([&] { ProbeOfflineSweep(db(), 180, 2000, &sink, false, 0); });
  EXPECT_EQ("offline", Status(pbid));
  const std::string where = " FROM nrvn_s_alert WHERE did = " + N(did);
  EXPECT_EQ("1|active", One("SELECT COUNT(*), MIN(state)" + where));
  Exec("UPDATE nrvn_s_probe SET last_seen_at = 2050 WHERE pbid = " + N(pbid));
  Logged([&] { ProbeOfflineSweep(db(), 180, 2060, &sink, false, 0); });
  EXPECT_EQ("enrolled", Status(pbid));
  EXPECT_EQ("1|cleared", One("SELECT COUNT(*), MIN(state)" + where));
  events.Control(kTelemetryControlFlush);
  EXPECT_EQ(2, events.CountEvents(0, 4, 7, did, "", ""));
  EXPECT_EQ(1, events.CountEvents(0, 4, 7, did, "", "back online"));
  events.Close();
  if (GetParam() != CDBU::kSqlite) {
    unlink(file.c_str());
    std::filesystem::remove_all(EventStoreFolder(file));
  }
}

TEST_P(ProbePresence, SinkThatCannotWriteTheIncidentPutsTheStatusBack) {
  const int64_t silent = AddProbe("g-silent", "enrolled", 1000);
  const int64_t heard = AddProbe("g-heard", "offline", 1990);
  Exec("UPDATE nrvn_s_probe SET pbname = 'g-heard" + std::string("\n") + "forged' WHERE pbid = " + N(heard));
  CRecordingSink sink;
  sink.answer = -21;
  const std::string log = Logged([&] { EXPECT_EQ(0, ProbeOfflineSweep(db(), 180, 2000, &sink, false, 0)); });
  EXPECT_EQ("enrolled", Status(silent));
  EXPECT_EQ("offline", Status(heard));
  EXPECT_NE(std::string::npos,
            log.find("[db] probe 'g-silent' offline: its alert could not be written -- raised again at the next sweep"))
      << log;
  EXPECT_NE(std::string::npos, log.find("[db] probe 'g-heard forged' back online: its offline alert could not be cleared -- "
                                        "cleared again at the next sweep"))
      << log;
  sink.answer = 0;
  Logged([&] { ProbeOfflineSweep(db(), 180, 2010, &sink, false, 0); });
  EXPECT_EQ("offline", Status(silent)) << "tried again at the next sweep";
  EXPECT_EQ("enrolled", Status(heard));
  EXPECT_EQ(4u, sink.seen.size());
}

INSTANTIATE_TEST_SUITE_P(Dialects, ProbePresence, ::testing::Values(CDBU::kSqlite, CDBU::kMysql),
                         centraltest::DialectName);

}  // namespace
