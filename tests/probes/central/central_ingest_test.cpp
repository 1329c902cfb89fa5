// The central ingest on SQLite and on the throwaway MariaDB: contact times,
// unknown and unreadable probes, batches of several devices with an unknown
// or a failing one, the reach rules, a probe speaking only for its own
// devices, the health JSON, findings that make devices, and the flow
// summaries the flow store refuses, and a deleted device's items.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <string>

#include "probes/central/ingest/central_ingest.h"
#include "probes/central/registry/probe_registry.h"
#include "probes/central/routing/probe_routing.h"
#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/remote/remote_readings_journal.h"
#include "collect/remote/remote_results_store.h"
#include "probes/link/probe_envelope.h"
#include "poll/reach/reach_records.h"
#include "alerts/event_alert_sink.h"
#include "flows/flow_store.h"
#include "inventory/devices/ingest_store.h"
#include "inventory/devices/lifecycle/device_removal.h"
#include "tests/probes/central/central_test_db.h"
#include "tests/probes/link/test_pki.h"

namespace {

constexpr char kGuid[] = "6a1f2b3c-4d5e-4f60-8a7b-9c0d1e2f3a4b";
constexpr char kOther[] = "7b2f3c4d-5e6f-4a70-9b8c-0d1e2f3a4b5c";

class CentralIngest : public centraltest::CentralDb {
 protected:
  void SetUp() override {
    CentralDb::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    registry_ = std::make_unique<CProbeRegistry>(db());
    ReachWriteCacheClear();
    ForgetIngestLogMemoryForTest();
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, registry_->EnsureLocalProbeRow("central", 1000));
    ASSERT_EQ(0, registry_->RegisterEnrolledProbe(kGuid, nullptr, 0, "site", 1000, &pbid_));
    ASSERT_EQ(0, registry_->RegisterEnrolledProbe(kOther, nullptr, 0, "other", 1000, &otherPbid_));
    testing::internal::GetCapturedStdout();
    ingest_ = std::make_unique<CCentralIngestCDBU>(db(), registry_.get(), &results_, nullptr, &flows_);
  }
  int64_t Device(const std::string& name, int64_t owner) {
    Exec("INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, is_monitored, is_custom, "
         "parent_device_id, monitored_by_probe_id) VALUES ('dev-" + name + "', '" + name + "', '10.8.0." +
         std::to_string(++devices_) + "', 'up', 1, 0, 0, " + std::to_string(owner) + ")");
    return std::stoll(One("SELECT did FROM nrvn_s_device WHERE guid='dev-" + name + "'"));
  }
  // A batch: per device its guid, its sample codes and its subject-less
  // states as {code, result, reason}.
  struct State {
    std::string code;
    int result;
    std::string reason;
  };
  struct Dev {
    std::string guid;
    std::vector<std::string> samples;
    std::vector<State> states;
  };
  int Batch(const char* guid, const std::vector<Dev>& devs, uint64_t ts) {
    std::vector<metric_device_t> wire(devs.size());
    std::vector<std::vector<metric_sample_t>> samples(devs.size());
    std::vector<std::vector<metric_state_t>> states(devs.size());
    for (size_t i = 0; i < devs.size(); ++i) {
      for (const std::string& c : devs[i].samples) {
        metric_sample_t s = metric_sample_t_init_zero;
        s.code = const_cast<char*>(c.c_str());
        s.ts = ts;
        s.value = 1;
        samples[i].push_back(s);
      }
      for (const State& st : devs[i].states) {
        metric_state_t s = metric_state_t_init_zero;
        s.code = const_cast<char*>(st.code.c_str());
        s.ts = ts;
        s.result = st.result;
        s.reason = const_cast<char*>(st.reason.c_str());
        states[i].push_back(s);
      }
      wire[i] = metric_device_t_init_zero;
      wire[i].device_guid = const_cast<char*>(devs[i].guid.c_str());
      wire[i].samples = samples[i].data();
      wire[i].samples_count = static_cast<pb_size_t>(samples[i].size());
      wire[i].states = states[i].data();
      wire[i].states_count = static_cast<pb_size_t>(states[i].size());
    }
    metric_batch_t batch = metric_batch_t_init_zero;
    batch.devices = wire.data();
    batch.devices_count = static_cast<pb_size_t>(wire.size());
    probe_envelope_t e = probe_envelope_t_init_zero;
    e.which_body = probe_envelope_t_metric_batch_tag;
    e.body.metric_batch = &batch;
    return ingest_->StoreItem(guid, 1, &e);
  }
  bool Stored(int64_t pbid, int64_t did, const std::string& code) {
    std::vector<nv_reading_t> out;
    return results_.ReadReadings(pbid, did, code, static_cast<int64_t>(time(nullptr)), &out) == 0;
  }
  std::string Reach(int64_t did) {
    return One("SELECT pbid, last_ok_at > 0, COALESCE(detail,'') FROM nrvn_s_device_reach WHERE did=" +
               std::to_string(did));
  }

  std::unique_ptr<CProbeRegistry> registry_;
  RemoteResultsStore results_;
  FlowStore flows_;
  std::unique_ptr<CCentralIngestCDBU> ingest_;
  int64_t pbid_ = 0, otherPbid_ = 0;
  int devices_ = 0;
};

TEST_P(CentralIngest, MetricBatchesLandForTheSendersOwnDevicesOnly) {
  const uint64_t now = static_cast<uint64_t>(time(nullptr));
  const int64_t a = Device("a", pbid_), c = Device("c", pbid_), theirs = Device("theirs", otherPbid_);
  const int64_t failing = Device("failing", pbid_), quiet = Device("quiet", pbid_), fresh = Device("fresh", pbid_);
  Exec("UPDATE nrvn_s_probe SET last_seen_at=0");
  // Three devices, the second unknown: the first and third are stored.
  EXPECT_EQ(0, Batch(kGuid, {{"dev-a", {"ping"}, {}}, {"dev-nobody", {"ping"}, {}}, {"dev-c", {"ping"}, {}}}, now));
  EXPECT_TRUE(Stored(pbid_, a, "ping"));
  EXPECT_TRUE(Stored(pbid_, c, "ping"));
  EXPECT_NE("0", One(std::string("SELECT last_seen_at FROM nrvn_s_probe WHERE guid='") + kGuid + "'"));
  ASSERT_GT(pbid_, 1);
  EXPECT_EQ(std::to_string(pbid_) + "|1|", Reach(a));
  // Another probe's device: nothing stored for it, and counted.
  EXPECT_EQ(0, Batch(kGuid, {{"dev-theirs", {"ping"}, {{"ping_state", -1, "down"}}}}, now));
  EXPECT_FALSE(Stored(pbid_, theirs, "ping"));
  EXPECT_EQ("<none>", Reach(theirs));
  EXPECT_EQ(1, ingest_->TakeForeignDevices(kGuid));
  // The reach rules: only -3 states, no row; a failure with no reason.
  EXPECT_EQ(0, Batch(kGuid, {{"dev-quiet", {}, {{"x", -3, "not judged"}}}}, now));
  EXPECT_EQ("<none>", Reach(quiet));
  EXPECT_EQ(0, Batch(kGuid, {{"dev-failing", {}, {{"x", -1, ""}}}}, now));
  EXPECT_EQ(std::to_string(pbid_) + "|0|no answer to polling", Reach(failing));
  // Unknown probe: acknowledged, nothing stored.
  EXPECT_EQ(0, Batch("00000000-0000-4000-8000-000000000000", {{"dev-a", {"other"}, {}}}, now));
  EXPECT_FALSE(Stored(pbid_, a, "other"));
  // A device lookup that fails: -1 and none of the batch's readings stored
  // (the replay brings them all).
  Exec("ALTER TABLE nrvn_s_device_parameter RENAME TO nvt_parameters_away");
  testing::internal::CaptureStdout();
  EXPECT_EQ(-1, Batch(kGuid, {{"dev-a", {"later"}, {}}, {"dev-fresh", {"later"}, {}}, {"dev-c", {"later2"}, {}}}, now));
  const std::string log = testing::internal::GetCapturedStdout();
  Exec("ALTER TABLE nvt_parameters_away RENAME TO nrvn_s_device_parameter");
  EXPECT_NE(std::string::npos, log.find("metric batch NOT landed: a device could not be looked up")) << log;
  EXPECT_FALSE(Stored(pbid_, a, "later")) << "the cached device's readings wait for the replay too";
  EXPECT_FALSE(Stored(pbid_, fresh, "later"));
  EXPECT_FALSE(Stored(pbid_, c, "later2")) << "the device after the failed look-up waits for the replay";
  EXPECT_EQ(0, Batch(kGuid, {{"dev-a", {"later"}, {}}, {"dev-fresh", {"later"}, {}}, {"dev-c", {"later2"}, {}}}, now));
  EXPECT_TRUE(Stored(pbid_, a, "later"));
  EXPECT_TRUE(Stored(pbid_, fresh, "later"));
  EXPECT_TRUE(Stored(pbid_, c, "later2"));
}

// The device's guid is cached by its first batch; once the inventory removes
// the device, a batch still naming it stores nothing against the old id and
// writes no reach record for it.
TEST_P(CentralIngest, ADeletedDevicesItemsAreNotStoredAgainstItsOldId) {
  struct Listening {
    explicit Listening(CCentralIngestCDBU* ingest) { ForgetRemovedDevicesIn(ingest); }
    ~Listening() { ForgetRemovedDevicesIn(nullptr); }
  } listening(ingest_.get());
  const uint64_t now = static_cast<uint64_t>(time(nullptr));
  const int64_t gone = Device("gone", pbid_), kept = Device("kept", pbid_);
  EXPECT_EQ(0, Batch(kGuid, {{"dev-gone", {"ping"}, {}}, {"dev-kept", {"ping"}, {}}}, now));
  ASSERT_TRUE(Stored(pbid_, gone, "ping"));
  ASSERT_EQ(std::to_string(pbid_) + "|1|", Reach(gone));
  Exec("UPDATE nrvn_s_device SET is_monitored=0 WHERE did=" + std::to_string(gone));
  ASSERT_EQ(0, CIngestStoreCDBU(db()).EnsureMapPositionTable());
  std::string failure;
  ASSERT_EQ(0, RemoveDeviceRow(db(), &failure, gone)) << failure;
  ASSERT_EQ("<none>", Reach(gone));
  const int64_t statements = ingest_->Statements();
  EXPECT_EQ(0, Batch(kGuid, {{"dev-gone", {"later"}, {{"x", -1, "down"}}}, {"dev-kept", {"later"}, {}}}, now + 1));
  EXPECT_FALSE(Stored(pbid_, gone, "later"));
  EXPECT_EQ("<none>", Reach(gone)) << "a reach record for a device that no longer exists";
  EXPECT_TRUE(Stored(pbid_, kept, "later"));
  EXPECT_EQ(1, ingest_->Statements() - statements) << "only the deleted device is looked up again";
}

TEST_P(CentralIngest, RegistryTroubleAsksForAReplayAndHealthBeatsKeepTheirFlowObject) {
  const int64_t a = Device("a", pbid_);
  Exec("ALTER TABLE nrvn_s_probe RENAME TO nvt_probe_away");
  testing::internal::CaptureStdout();
  EXPECT_EQ(-1, Batch(kGuid, {{"dev-a", {"ping"}, {}}}, static_cast<uint64_t>(time(nullptr))));
  const std::string log = testing::internal::GetCapturedStdout();
  Exec("ALTER TABLE nvt_probe_away RENAME TO nrvn_s_probe");
  EXPECT_NE(std::string::npos, log.find("the sending probe could not be looked up (the probe replays it)"));
  EXPECT_FALSE(Stored(pbid_, a, "ping"));

  probe_health_t h = probe_health_t_init_zero;
  h.cpu = 12.34;
  h.rate = 1.5;
  h.spool = 3;
  char address[] = "10.7.0.9";
  char* addresses[] = {address};
  h.addresses = addresses;
  h.addresses_count = 1;
  probe_envelope_t e = probe_envelope_t_init_zero;
  e.which_body = probe_envelope_t_probe_health_tag;
  e.body.probe_health = &h;
  EXPECT_EQ(0, ingest_->StoreItem(kGuid, 2, &e));
  const std::string json = One(std::string("SELECT last_health FROM nrvn_s_probe WHERE guid='") + kGuid + "'");
  EXPECT_NE(std::string::npos, json.find(",\"spool\":3,\"rate\":1.50,\"cpu\":12.3,\"mem\":0,\"mem_total\":0,"
                                         "\"last_seq\":0,\"flow\":{\"on\":false,\"nf_port\":0,\"sf_port\":0,"
                                         "\"nf_bound\":false,\"sf_bound\":false,\"raw\":false,\"raw_dropped\":0,"
                                         "\"exporters\":[]}}")) << json;
  EXPECT_EQ("10.7.0.9", One("SELECT addr FROM nrvn_s_probe_addr WHERE pbid=" + std::to_string(pbid_)));
  EXPECT_EQ(0, ingest_->StoreItem(nullptr, 3, &e)) << "no guid: nothing";

  // Flow summaries the flow store refuses: dropped, one line a minute.
  flow_summary_batch_t summary = flow_summary_batch_t_init_zero;
  summary.period_start = 1000;
  summary.period_s = 60;
  probe_envelope_t f = probe_envelope_t_init_zero;
  f.which_body = probe_envelope_t_flow_summary_batch_tag;
  f.body.flow_summary_batch = &summary;
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, ingest_->StoreItem(kGuid, 4, &f));
  EXPECT_EQ(0, ingest_->StoreItem(kGuid, 5, &f));
  const std::string flows = testing::internal::GetCapturedStdout();
  const size_t first = flows.find("[flows] probe ");
  ASSERT_NE(std::string::npos, first);
  EXPECT_EQ(std::string::npos, flows.find("[flows] probe ", first + 1)) << flows;
}

TEST_P(CentralIngest, AFindingMakesDevicesOfTheProbe) {
  char address[] = "10.6.0.5";
  char name[] = "printer";
  disc_finding_host_wire_t host = disc_finding_host_wire_t_init_zero;
  host.address = address;
  host.sys_name = name;
  host.confidence = 50;
  disc_finding_wire_t finding = disc_finding_wire_t_init_zero;
  finding.hosts = &host;
  finding.hosts_count = 1;
  finding.complete = true;
  probe_envelope_t e = probe_envelope_t_init_zero;
  e.which_body = probe_envelope_t_disc_finding_tag;
  e.body.disc_finding = &finding;
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, ingest_->StoreItem(kGuid, 1, &e));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::to_string(pbid_),
            One("SELECT COALESCE(monitored_by_probe_id,0) FROM nrvn_s_device WHERE primary_address='10.6.0.5'"));
}

// The events the chain's head passes on.
struct Recorder : ITelemetrySink {
  std::vector<TelemetryEvent> events;
  int Consume(const TelemetryEvent& e) override {
    events.push_back(e);
    return 0;
  }
  int Control(int32_t code) override {
    if (code == kTelemetryControlFlush) ++flushes;
    return 0;
  }
  int flushes = 0;
};

TEST_P(CentralIngest, ProbeEventsBecomeLogAndAvailabilityEvents) {
  Recorder next;
  CEventAlertSink head;
  head.Init(&next, db(), -1);
  CCentralIngestCDBU ingest(db(), registry_.get(), &results_, &head, nullptr);
  probe_log_line_t critical = probe_log_line_t_init_zero;
  critical.level = 7;
  critical.text = const_cast<char*>("disk full");
  probe_log_line_t note = probe_log_line_t_init_zero;
  probe_device_state_t down = probe_device_state_t_init_zero;
  down.device_guid = const_cast<char*>("dev-x");
  probe_event_t items[4] = {probe_event_t_init_zero, probe_event_t_init_zero, probe_event_t_init_zero,
                            probe_event_t_init_zero};
  items[0].ts = 1234;
  items[0].which_detail = probe_event_t_log_line_tag;
  items[0].detail.log_line = &critical;
  items[1].which_detail = probe_event_t_log_line_tag;
  items[1].detail.log_line = &note;
  items[2].which_detail = probe_event_t_device_state_tag;
  items[2].detail.device_state = &down;
  // items[3] has no content: skipped.
  probe_events_t events = probe_events_t_init_zero;
  events.items = items;
  events.items_count = 4;
  probe_envelope_t e = probe_envelope_t_init_zero;
  e.which_body = probe_envelope_t_probe_events_tag;
  e.body.probe_events = &events;
  const int64_t before = static_cast<int64_t>(time(nullptr));
  EXPECT_EQ(0, ingest.StoreItem(kGuid, 1, &e));
  ASSERT_EQ(3u, next.events.size());
  EXPECT_EQ(5, next.events[0].kind);
  EXPECT_EQ(2, next.events[0].severity);
  EXPECT_EQ("log.critical", next.events[0].msgid);
  EXPECT_EQ("disk full", next.events[0].message);
  EXPECT_EQ(1234, next.events[0].ts_unix);
  EXPECT_EQ(kGuid, next.events[0].host);
  EXPECT_EQ("norvane-probe", next.events[0].app);
  EXPECT_EQ("log.note", next.events[1].msgid);
  EXPECT_EQ(6, next.events[1].severity);
  EXPECT_GE(next.events[1].ts_unix, before) << "no time: the central's";
  EXPECT_EQ(4, next.events[2].kind);
  EXPECT_EQ(3, next.events[2].severity);
  EXPECT_EQ("device.down", next.events[2].msgid);
  EXPECT_EQ("device dev-x down (observed by probe)", next.events[2].message);

  // Before the probe is told, what the events went to commits them; a
  // skewed probe's event lands at this server's time.
  EXPECT_EQ(0, ingest.MakeDurable(kGuid, 1));
  EXPECT_EQ(1, next.flushes);
  EXPECT_EQ(0, ingest.MakeDurable(kGuid, 1));
  EXPECT_EQ(1, next.flushes) << "nothing new: no commit asked for";
  ingest.NoteProbeClock(kGuid, -600400);
  events.items_count = 1;
  EXPECT_EQ(0, ingest.StoreItem(kGuid, 2, &e));
  ASSERT_EQ(4u, next.events.size());
  EXPECT_EQ(1234 + 600, next.events[3].ts_unix);
}

// A probe's clock as its Hello showed it moves its stamps to this server's
// time (not within the tolerance), and the mark told to the probe outlives
// a restart: in the journal, or without one in the probe's row at once.
TEST_P(CentralIngest, ASkewedProbesStampsLandAtThisServersTimeAndItsToldMarkOutlivesARestart) {
  const int64_t did = Device("skewed", pbid_);
  const int64_t now = static_cast<int64_t>(time(nullptr));
  int64_t skew = 0, at = 0;
  EXPECT_FALSE(ingest_->ProbeClock(kGuid, &skew, &at));
  EXPECT_EQ(0, ingest_->NoteProbeClock(kGuid, 600300));
  ASSERT_TRUE(ingest_->ProbeClock(kGuid, &skew, &at));
  EXPECT_EQ(600300, skew);
  EXPECT_GE(at, now);
  ASSERT_EQ(0, Batch(kGuid, {{"dev-skewed", {"ping"}, {}}}, static_cast<uint64_t>(now + 600 - 60)));
  ASSERT_EQ(0, Batch(kGuid, {{"dev-skewed", {}, {{"ping", -1, "no answer in time"}}}}, static_cast<uint64_t>(now + 600 - 30)));
  std::vector<nv_reading_t> out;
  int64_t last = 0;
  RemoteSensorState state;
  RemoteTakeExtras extras;
  EXPECT_EQ(2, results_.TakeNext(pbid_, did, "ping", now, &out, &last, 0, &state, nullptr, nullptr, 0, &extras));
  EXPECT_EQ(now - 30, state.time) << "the failure, at this server's time";
  ASSERT_EQ(1u, extras.earlier.size());
  EXPECT_EQ(now - 60, extras.earlier[0].time) << "the reading, at this server's time";
  // Within the tolerance the stamps stay as they are.
  EXPECT_EQ(600300, ingest_->NoteProbeClock(kGuid, 1500));
  ASSERT_EQ(0, Batch(kGuid, {{"dev-skewed", {"ping"}, {}}}, static_cast<uint64_t>(now - 10)));
  EXPECT_EQ(0, results_.TakeNext(pbid_, did, "ping", now, &out, &last, 0, &state, nullptr, nullptr, 0, &extras));
  EXPECT_EQ(now - 10, last);

  // Without a journal the row keeps the mark; with one the journal does,
  // over a restart.
  ASSERT_EQ(0, ingest_->MakeDurable(kGuid, 17));
  EXPECT_EQ("17", One("SELECT last_acked_seq FROM nrvn_s_probe WHERE guid='" + std::string(kGuid) + "'"));
  EXPECT_EQ(0u, ingest_->AcknowledgedMark(kGuid));
  const std::string folder = NewTempFolder() + "/journal";
  std::string why;
  {
    RemoteResultsStore store;
    CRemoteReadingsJournal journal(&store);
    ASSERT_EQ(0, journal.Open(folder, &why, nullptr)) << why;
    CCentralIngestCDBU ingest(db(), registry_.get(), &store, nullptr, nullptr);
    ingest.SetJournal(&journal);
    ASSERT_EQ(0, ingest.MakeDurable(kGuid, 42));
    EXPECT_EQ(42u, ingest.AcknowledgedMark(kGuid));
  }
  RemoteResultsStore store;
  CRemoteReadingsJournal journal(&store);
  ASSERT_EQ(0, journal.Open(folder, &why, nullptr)) << why;
  CCentralIngestCDBU ingest(db(), registry_.get(), &store, nullptr, nullptr);
  ingest.SetJournal(&journal);
  EXPECT_EQ(42u, ingest.AcknowledgedMark(kGuid));
  EXPECT_EQ(0u, ingest.AcknowledgedMark(kOther));
}

// Two sensors of one definition on a device of the probe, the second's
// series named by its id: what the probe ships under each one's series id
// is taken by that sensor alone, also after a restart from the journal; an
// older probe's outcomes, without series ids, are the code's sensor's, as
// they were before sensors had keys of their own.
TEST_P(CentralIngest, EachSensorOfOneDefinitionTakesWhatTheProbeShippedForIt) {
  const int64_t did = Device("pair", pbid_);
  const int64_t now = static_cast<int64_t>(time(nullptr));
  constexpr uint64_t kSecond = 77;  // the second sensor's id, which names its series
  struct Shipped {
    uint64_t series;
    double value;  // a reading, or a failure when NaN
  };
  const auto ship = [&](CCentralIngestCDBU* ingest, const std::vector<Shipped>& items, int64_t ts) {
    std::vector<metric_sample_t> samples;
    std::vector<metric_state_t> states;
    for (const Shipped& item : items) {
      if (std::isnan(item.value)) {
        metric_state_t s = metric_state_t_init_zero;
        s.code = const_cast<char*>("cpu");
        s.ts = static_cast<uint64_t>(ts);
        s.result = -1;
        s.reason = const_cast<char*>("no answer");
        s.series_id = item.series;
        states.push_back(s);
      } else {
        metric_sample_t s = metric_sample_t_init_zero;
        s.code = const_cast<char*>("cpu");
        s.ts = static_cast<uint64_t>(ts);
        s.value = item.value;
        s.series_id = item.series;
        samples.push_back(s);
      }
    }
    metric_device_t device = metric_device_t_init_zero;
    device.device_guid = const_cast<char*>("dev-pair");
    device.samples = samples.data();
    device.samples_count = static_cast<pb_size_t>(samples.size());
    device.states = states.data();
    device.states_count = static_cast<pb_size_t>(states.size());
    metric_batch_t batch = metric_batch_t_init_zero;
    batch.devices = &device;
    batch.devices_count = 1;
    probe_envelope_t e = probe_envelope_t_init_zero;
    e.which_body = probe_envelope_t_metric_batch_tag;
    e.body.metric_batch = &batch;
    return ingest->StoreItem(kGuid, 1, &e);
  };
  // What the poll cycle's routing gives each sensor from a store.
  const auto route = [&](RemoteResultsStore* store, int64_t seriesDpid) {
    ProbeRoutingContext routing(store, db(), 1);
    RefreshRouting(&routing, {did}, now);
    CollectJob job;
    job.did = did;
    job.code = "cpu";
    job.method = "snmp";
    job.interval_s = 60;
    job.series_dpid = seriesDpid;
    ClearCollectNote();
    std::vector<nv_reading_t> readings;
    const int rc = RouteCollect(&routing, job, &readings);
    std::string out = std::to_string(rc) + ":";
    for (const nv_reading_t& r : readings) out += std::to_string(static_cast<int>(r.value));
    if (readings.empty()) out += PublishedCollectNote().reason;
    return out;
  };
  const std::string folder = NewTempFolder() + "/journal";
  std::string why;
  {
    RemoteResultsStore store;
    CRemoteReadingsJournal journal(&store);
    ASSERT_EQ(0, journal.Open(folder, &why, nullptr)) << why;
    CCentralIngestCDBU ingest(db(), registry_.get(), &store, nullptr, nullptr);
    ingest.SetJournal(&journal);
    ASSERT_EQ(0, ship(&ingest, {{0, 10}, {kSecond, 20}}, now - 5));
    ASSERT_EQ(0, ingest.MakeDurable(kGuid, 1));
  }
  // After a restart the journal gives each sensor its own.
  {
    RemoteResultsStore store;
    CRemoteReadingsJournal journal(&store);
    ASSERT_EQ(0, journal.Open(folder, &why, nullptr)) << why;
    EXPECT_EQ("0:10", route(&store, 0)) << "the sensor that keeps the code";
    EXPECT_EQ("0:20", route(&store, static_cast<int64_t>(kSecond))) << "the second sensor";
  }
  // A failure of the second sensor is the second's only.
  ASSERT_EQ(0, ship(ingest_.get(), {{0, 11}, {kSecond, std::nan("")}}, now - 4));
  EXPECT_EQ("0:11", route(&results_, 0));
  const std::string failed = route(&results_, static_cast<int64_t>(kSecond));
  EXPECT_EQ(0u, failed.find("-1:Probe site asked at ")) << failed;
  EXPECT_EQ(failed.size() - 11, failed.find(": no answer")) << failed;
  // An older probe ships both under the code: they are the code's sensor's
  // (the later of one time, as before), and the second sensor takes none.
  ASSERT_EQ(0, ship(ingest_.get(), {{0, 30}, {0, 40}}, now - 3));
  EXPECT_EQ("0:40", route(&results_, 0));
  const std::string none = route(&results_, static_cast<int64_t>(kSecond));
  EXPECT_EQ(0u, none.find("-3:Not judged: probe site ")) << none;
}

INSTANTIATE_TEST_SUITE_P(Dialects, CentralIngest, ::testing::Values(CDBU::kSqlite, CDBU::kMysql),
                         centraltest::DialectName);

}  // namespace
