// The probe's data session over a real TLS probe link against a scripted
// central in a network namespace of the test's own: resuming after the
// mark, holes announced, stopping, the central's bodies reaching the sinks,
// the update download, and a long replay that must not stall.
#include "probes/agent/session/probe_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "probes/agent/session/probe_shipper.h"
#include "probes/agent/session/probe_sinks.h"
#include "probes/agent/spool/disk_spool.h"
#include "probes/link/probe_clock.h"
#include "probes/link/probe_link.h"
#include "probes/link/probe_wire_convert.h"
#include "service/hash/sha256.h"
#include "tests/probes/tools/scripted_central.h"
#include "tests/service/netns_fixture.h"
#include "tests/service/test_dirs.h"

namespace fs = std::filesystem;

namespace {

// The disk spool, with the numbers of each batch the session read.
class RecordingSpool : public ISpool {
 public:
  explicit RecordingSpool(const std::string& folder) : spool_(folder, 0) {}
  bool Append(uint64_t seq, const void* data, int length, std::string* why) override {
    return spool_.Append(seq, data, length, why);
  }
  int ReadBatch(uint64_t after, int max, std::vector<spool_record_t>* out) override {
    size_t before = out->size();
    int n = spool_.ReadBatch(after, max, out);
    if (n > 0) {
      std::vector<uint64_t> seqs;
      for (size_t i = before; i < out->size(); ++i) seqs.push_back((*out)[i].seq);
      std::lock_guard<std::mutex> lock(mutex_);
      batches_.push_back(seqs);
    }
    return n;
  }
  void AckUpTo(uint64_t seq) override { spool_.AckUpTo(seq); }
  uint64_t LastSeq() override { return spool_.LastSeq(); }
  int Count() override { return spool_.Count(); }
  void Sync() override { spool_.Sync(); }
  std::vector<std::vector<uint64_t>> Batches() {
    std::lock_guard<std::mutex> lock(mutex_);
    return batches_;
  }
  CDiskSpool& Disk() { return spool_; }

 private:
  CDiskSpool spool_;
  std::mutex mutex_;
  std::vector<std::vector<uint64_t>> batches_;
};

class FakeConfigSink : public IProbeConfigSink {
 public:
  int64_t answer = 0;
  std::vector<uint64_t> versions;
  int64_t Apply(const config_push_t& plan) override {
    versions.push_back(plan.version);
    return answer;
  }
};

class FakeDiscoverySink : public IProbeDiscoverySink {
 public:
  std::vector<std::string> labels;
  void OnDiscoveryRequest(const disc_request_msg_t& message) override { labels.push_back(message.run_label); }
};

class FakeCertSink : public IProbeCertSink {
 public:
  std::string certificate, chain;
  int calls = 0;
  void OnCertificateRenewed(const uint8_t* c, size_t n, const uint8_t* ch, size_t chn) override {
    ++calls;
    certificate.assign(reinterpret_cast<const char*>(c), n);
    if (ch) chain.assign(reinterpret_cast<const char*>(ch), chn);
  }
};

class ProbeSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = nvtest::TempDir("session");
    spool_ = std::make_unique<RecordingSpool>((folder_ / "spool").string());
    params_.guid = "probe-guid-1";
    params_.version = "1.2";
    params_.spool = spool_.get();
    params_.planVersion = 4;
    params_.stop = &stop_;
  }
  void InNetns(const std::function<void()>& body, const std::string& setup = "") {
    std::string why;
    if (!RunInPrivateNetns(setup, body, &why)) NV_SKIP_OR_FAIL(why);
  }
  // Spools notes numbered first to last.
  void Fill(uint64_t first, uint64_t last) {
    CProbeShipper shipper(spool_.get(), first);
    for (uint64_t s = first; s <= last; ++s) {
      std::string text = "item " + std::to_string(s);
      ASSERT_EQ(s, ShipProbeNote(&shipper, 0, text.c_str()));
    }
  }
  // Runs the session on a thread of its own against the scripted central.
  void Start(CScriptedCentral* central) {
    session_ = std::thread([this, central] { result_ = ProbeSessionLoop(&params_, central->ProbeEnd()); });
  }
  void Join() {
    if (session_.joinable()) session_.join();
  }
  void TearDown() override {
    stop_ = 1;
    Join();
  }

  fs::path folder_;
  std::unique_ptr<RecordingSpool> spool_;
  probe_session_params_t params_;
  volatile int stop_ = 0;
  std::thread session_;
  std::atomic<uint64_t> result_{~0ull};
};

std::string Sha256Hex(const std::string& data) {
  uint8_t d[32];
  Sha256(data.data(), static_cast<uint32_t>(data.size()), d);
  char hex[65];
  for (int i = 0; i < 32; ++i) snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

}  // namespace

TEST_F(ProbeSessionTest, ResumesAfterTheMarkInBatchesOfSixteenAndTrimsOnAck) {
  Fill(1, 40);
  InNetns([&] {
    CScriptedCentral central;
    std::string why;
    ASSERT_TRUE(central.Connect(&why)) << why;
    Start(&central);
    ReceivedEnvelope e;
    ASSERT_TRUE(central.Next(&e));
    ASSERT_EQ(kBodyHello, e.Tag());
    const probe_hello_t* hello = e.envelope.body.hello;
    EXPECT_STREQ("probe-guid-1", hello->guid);
    EXPECT_STREQ("1.2", hello->version);
    EXPECT_EQ(1u, hello->agent_protocol);
    EXPECT_EQ(4u, hello->running_config_version);
    EXPECT_EQ(1u, hello->agent_flags);
    EXPECT_NEAR(static_cast<double>(ProbeClockNowMs()), static_cast<double>(hello->clock_ms), 5000.0)
        << "the probe's clock, for the central to compare";
    ASSERT_TRUE(central.SendHelloAck(10));
    for (uint64_t s = 11; s <= 40; ++s) {
      ASSERT_TRUE(central.Next(&e)) << s;
      ASSERT_EQ(kBodyProbeEvents, e.Tag()) << "no SeqGap, only the records";
      EXPECT_EQ(s, e.envelope.seq);
    }
    const auto batches = spool_->Batches();
    ASSERT_GE(batches.size(), 2u);
    std::vector<uint64_t> first, second;
    for (uint64_t s = 11; s <= 26; ++s) first.push_back(s);
    for (uint64_t s = 27; s <= 40; ++s) second.push_back(s);
    EXPECT_EQ(first, batches[0]);
    EXPECT_EQ(second, batches[1]);
    EXPECT_EQ(30, spool_->Count());  // the HelloAck trimmed 1 to 10
    data_ack_t ack = {40};
    ASSERT_TRUE(central.SendBody(kBodyDataAck, &ack));
    // The acknowledgement trims the spool; then the central says Bye.
    for (int i = 0; i < 400 && spool_->Count() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(0, spool_->Count());
    EXPECT_EQ(40u, spool_->Disk().TrimMark());
    ASSERT_EQ(0, SendBye(central.CentralEnd(), "going"));
    Join();
    EXPECT_EQ(40u, result_.load());
    EXPECT_EQ(ProbeSessionEnd::kCentralBye, params_.end);
  });
}

// A central that refuses the probe answers its Hello with a Bye: the session
// ends ungreeted with the reason, and nothing is trimmed or sent.
TEST_F(ProbeSessionTest, AByeInsteadOfTheHelloAckGivesTheCentralsReason) {
  Fill(1, 3);
  InNetns([&] {
    CScriptedCentral central;
    std::string why;
    ASSERT_TRUE(central.Connect(&why)) << why;
    Start(&central);
    ReceivedEnvelope e;
    ASSERT_TRUE(central.NextOf(kBodyHello, &e));
    ASSERT_EQ(0, SendBye(central.CentralEnd(), "deleted"));
    Join();
    EXPECT_FALSE(params_.greeted);
    EXPECT_EQ("deleted", params_.byeReason);
    EXPECT_EQ(ProbeSessionEnd::kNoHelloAck, params_.end);
    EXPECT_EQ(3, spool_->Count());
  });
}

// A probe whose spool was lost numbers from 1 again; the central stores only
// numbers above its mark of 500: the items are numbered again above it,
// shipped, and numbering goes on after them. A mark below the probe's
// numbers changes nothing.
TEST_F(ProbeSessionTest, ItemsNumberedBelowTheCentralsMarkAreNumberedAgainAboveIt) {
  CProbeShipper shipper(spool_.get(), 1);
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(static_cast<uint64_t>(i), ShipProbeNote(&shipper, 0, ("item " + std::to_string(i)).c_str()));
  params_.shipper = &shipper;
  InNetns([&] {
    CScriptedCentral central;
    std::string why;
    ASSERT_TRUE(central.Connect(&why)) << why;
    testing::internal::CaptureStdout();
    Start(&central);
    ReceivedEnvelope e;
    ASSERT_TRUE(central.NextOf(kBodyHello, &e));
    ASSERT_TRUE(central.SendHelloAck(500));
    for (int i = 1; i <= 3; ++i) {
      ASSERT_TRUE(central.Next(&e)) << i;
      ASSERT_EQ(kBodyProbeEvents, e.Tag()) << "no SeqGap: the numbers follow the mark";
      EXPECT_EQ(500u + i, e.envelope.seq);
      ASSERT_TRUE(e.envelope.body.probe_events && e.envelope.body.probe_events->items_count == 1);
      EXPECT_STREQ(("item " + std::to_string(i)).c_str(), e.envelope.body.probe_events->items[0].detail.log_line->text)
          << "in their order";
    }
    EXPECT_EQ(504u, ShipProbeNote(&shipper, 0, "after"));
    ASSERT_TRUE(central.Next(&e));
    EXPECT_EQ(504u, e.envelope.seq);
    stop_ = 1;
    Join();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("numbering goes on from 501, the 3 item(s) spooled since numbered again"))
        << out;
  });
  EXPECT_EQ(0, shipper.RaiseAbove(100)) << "a mark below the probe's numbers";
  EXPECT_EQ(505u, shipper.NextSeq());
}

TEST_F(ProbeSessionTest, HolesAreAnnouncedWithASeqGapBeforeTheNextRecord) {
  Fill(15, 20);
  // Record 17 rots on disk: it is skipped and becomes a hole too.
  fs::path seg = folder_ / "spool" / "spool_00000000000000000015.seg";
  std::string bytes = nvtest::Slurp(seg);
  std::vector<spool_record_t> all;
  spool_->Disk().ReadBatch(0, 10, &all);
  ASSERT_EQ(6u, all.size());
  size_t third = 2 * kSpoolHeaderBytes + all[0].data.size() + all[1].data.size();
  bytes[third + kSpoolHeaderBytes + 4] ^= 0x20;
  std::ofstream(seg, std::ios::binary | std::ios::trunc) << bytes;
  InNetns([&] {
    CScriptedCentral central;
    std::string why;
    ASSERT_TRUE(central.Connect(&why)) << why;
    Start(&central);
    ReceivedEnvelope e;
    ASSERT_TRUE(central.NextOf(kBodyHello, &e));
    ASSERT_TRUE(central.SendHelloAck(10));
    const std::vector<std::pair<int, uint64_t>> expected = {
        {kBodySeqGap, 15}, {kBodyProbeEvents, 15}, {kBodyProbeEvents, 16}, {kBodySeqGap, 18},
        {kBodyProbeEvents, 18}, {kBodyProbeEvents, 19}, {kBodyProbeEvents, 20}};
    for (const auto& [tag, seq] : expected) {
      ASSERT_TRUE(central.Next(&e));
      ASSERT_EQ(tag, e.Tag()) << seq;
      EXPECT_EQ(seq, tag == kBodySeqGap ? e.envelope.body.seq_gap->first_seq : e.envelope.seq);
    }
    // A stop is honoured at the next round, with Bye "stopping".
    stop_ = 1;
    ASSERT_TRUE(central.Next(&e));
    ASSERT_EQ(kBodySessionBye, e.Tag());
    EXPECT_STREQ("stopping", e.envelope.body.session_bye->reason);
    Join();
    EXPECT_EQ(ProbeSessionEnd::kStopped, params_.end);
    EXPECT_EQ(10u, result_.load());
  });
}

TEST_F(ProbeSessionTest, CentralBodiesReachTheSinks) {
  FakeConfigSink plans;
  FakeDiscoverySink discovery;
  FakeCertSink certs;
  params_.configSink = &plans;
  params_.discoverySink = &discovery;
  params_.certSink = &certs;
  params_.renewalCsr = std::string("\x30\x82" "csr!", 6);
  InNetns([&] {
    CScriptedCentral central;
    std::string why;
    ASSERT_TRUE(central.Connect(&why)) << why;
    Start(&central);
    ReceivedEnvelope e;
    ASSERT_TRUE(central.NextOf(kBodyHello, &e));
    ASSERT_TRUE(central.SendHelloAck(0));
    ASSERT_TRUE(central.Next(&e));
    ASSERT_EQ(kBodyCertRenewRequest, e.Tag());
    EXPECT_EQ(params_.renewalCsr, std::string(reinterpret_cast<char*>(e.envelope.body.cert_renew_request->csr->bytes),
                                              e.envelope.body.cert_renew_request->csr->size));
    // A plan that applies, then one that does not.
    struct PlanCase {
      int64_t applied;
      uint64_t ackVersion;
      bool ok;
    };
    for (const PlanCase& c : {PlanCase{7, 7, true}, PlanCase{-1, 7, false}}) {
      plans.answer = c.applied;
      config_push_t plan = config_push_t_init_zero;
      plan.version = 7;
      ASSERT_TRUE(central.SendBody(kBodyConfigPush, &plan));
      ASSERT_TRUE(central.NextOf(kBodyConfigAck, &e));
      EXPECT_EQ(c.ackVersion, e.envelope.body.config_ack->version);
      EXPECT_EQ(c.ok, e.envelope.body.config_ack->ok);
    }
    EXPECT_EQ(7u, params_.planVersion);
    disc_command_t command = disc_command_t_init_zero;
    command.label = const_cast<char*>("sweep-1");
    ASSERT_TRUE(central.SendBody(kBodyDiscCommand, &command));
    // A renewal answer with ok false is ignored: the session goes on and
    // still answers the next plan.
    cert_renew_response_t refused = cert_renew_response_t_init_zero;
    refused.certificate = NewBytesField("refused", 7);
    ASSERT_TRUE(central.SendBody(kBodyCertRenewResponse, &refused));
    free(refused.certificate);
    plans.answer = 8;
    config_push_t plan = config_push_t_init_zero;
    plan.version = 8;
    ASSERT_TRUE(central.SendBody(kBodyConfigPush, &plan));
    ASSERT_TRUE(central.NextOf(kBodyConfigAck, &e));
    EXPECT_EQ(8u, e.envelope.body.config_ack->version);
    EXPECT_EQ(0, certs.calls);
    EXPECT_EQ(std::vector<std::string>{"sweep-1"}, discovery.labels);
    // A renewed certificate goes to the sink and ends the session.
    cert_renew_response_t renewed = cert_renew_response_t_init_zero;
    renewed.ok = true;
    renewed.certificate = NewBytesField("new-cert", 8);
    pb_bytes_array_t* chain[1] = {NewBytesField("ca-cert", 7)};
    renewed.chain = chain;
    renewed.chain_count = 1;
    ASSERT_TRUE(central.SendBody(kBodyCertRenewResponse, &renewed));
    free(renewed.certificate);
    free(chain[0]);
    ASSERT_TRUE(central.NextOf(kBodySessionBye, &e));
    EXPECT_STREQ("cert renewed", e.envelope.body.session_bye->reason);
    Join();
    EXPECT_EQ(ProbeSessionEnd::kCertRenewed, params_.end);
    EXPECT_EQ(1, certs.calls);
    EXPECT_EQ("new-cert", certs.certificate);
    EXPECT_EQ("ca-cert", certs.chain);
    EXPECT_EQ((std::vector<uint64_t>{7, 7, 8}), plans.versions);
  });
}

TEST_F(ProbeSessionTest, UpdateDownloadsAreCheckedBeforeTheyAreStaged) {
  const std::string program = std::string(100000, 'p') + "end of program";
  const std::string sha = Sha256Hex(program);
  struct UpdateCase {
    const char* name;
    const char* sha256;  // offered
    bool secondOffer;     // a second offer while downloading
    uint64_t wrongOffset;  // a second chunk at this offset when not 0
    const char* reason;   // expected; null when staged
  };
  const std::vector<UpdateCase> cases = {
      {"staged", sha.c_str(), true, 0, nullptr},
      {"offset mismatch", sha.c_str(), false, 5, "offset mismatch"},
      {"no sha256", "", false, 0, "no sha256 offered"},
      {"short sha256", "abcdef", false, 0, "no sha256 offered"},
      {"sha256 mismatch", "0000000000000000000000000000000000000000000000000000000000000000", false, 0,
       "sha256 mismatch"},
  };
  for (const UpdateCase& c : cases) {
    SCOPED_TRACE(c.name);
    probe_update_slot_t slot;
    slot.dataFolder = folder_.string();
    slot.allowed = true;
    params_.update = &slot;
    InNetns([&] {
      CScriptedCentral central;
      std::string why;
      ASSERT_TRUE(central.Connect(&why)) << why;
      Start(&central);
      ReceivedEnvelope e;
      ASSERT_TRUE(central.NextOf(kBodyHello, &e));
      ASSERT_TRUE(central.SendHelloAck(0));
      ASSERT_TRUE(central.NextOf(kBodyUpdateCheck, &e));
      EXPECT_STREQ("1.2", e.envelope.body.update_check->version);
      update_offer_t offer = {true, const_cast<char*>("1.3"), program.size(), const_cast<char*>(c.sha256)};
      ASSERT_TRUE(central.SendBody(kBodyUpdateOffer, &offer));
      const bool fetches = strlen(c.sha256) == 64;
      if (fetches) {
        ASSERT_TRUE(central.NextOf(kBodyUpdateFetch, &e));
        EXPECT_EQ(0u, e.envelope.body.update_fetch->offset);
        EXPECT_TRUE(fs::exists(folder_ / "probe-update.part"));
        EXPECT_EQ(0600u, static_cast<unsigned>(fs::status(folder_ / "probe-update.part").permissions()));
        if (c.secondOffer) {
          update_offer_t other = {true, const_cast<char*>("9.9"), 5, const_cast<char*>(sha.c_str())};
          ASSERT_TRUE(central.SendBody(kBodyUpdateOffer, &other));
        }
        const size_t half = 60000;
        update_chunk_t first = {0, NewBytesField(program.data(), half), false};
        ASSERT_TRUE(central.SendBody(kBodyUpdateChunk, &first));
        free(first.data);
        ASSERT_TRUE(central.NextOf(kBodyUpdateFetch, &e));
        EXPECT_EQ(half, e.envelope.body.update_fetch->offset) << "the second offer started nothing";
        const uint64_t at = c.wrongOffset ? c.wrongOffset : half;
        update_chunk_t rest = {at, NewBytesField(program.data() + half, program.size() - half), true};
        ASSERT_TRUE(central.SendBody(kBodyUpdateChunk, &rest));
        free(rest.data);
      }
      ASSERT_TRUE(central.NextOf(kBodyUpdateResult, &e));
      EXPECT_EQ(c.reason == nullptr, e.envelope.body.update_result->ok);
      EXPECT_STREQ("1.3", e.envelope.body.update_result->version);
      EXPECT_STREQ(c.reason ? c.reason : "", e.envelope.body.update_result->reason ? e.envelope.body.update_result->reason : "");
      if (c.reason) {
        stop_ = 1;
        ASSERT_TRUE(central.NextOf(kBodySessionBye, &e));
        EXPECT_STREQ("stopping", e.envelope.body.session_bye->reason);
      } else {
        ASSERT_TRUE(central.NextOf(kBodySessionBye, &e));
        EXPECT_STREQ("update staged", e.envelope.body.session_bye->reason);
      }
      Join();
      EXPECT_EQ(c.reason ? ProbeSessionEnd::kStopped : ProbeSessionEnd::kUpdateStaged, params_.end);
      EXPECT_FALSE(fs::exists(folder_ / "probe-update.part"));
      if (c.reason) {
        EXPECT_EQ(c.reason, slot.error);
        EXPECT_FALSE(slot.staged);
        EXPECT_FALSE(fs::exists(folder_ / "probe-update.staged"));
      } else {
        EXPECT_TRUE(slot.staged);
        EXPECT_EQ("1.3", slot.stagedVersion);
        EXPECT_EQ((folder_ / "probe-update.staged").string(), slot.stagedPath);
        EXPECT_EQ(program, nvtest::Slurp(folder_ / "probe-update.staged"));
        EXPECT_EQ(0600u, static_cast<unsigned>(fs::status(folder_ / "probe-update.staged").permissions()));
      }
      stop_ = 0;
      fs::remove(folder_ / "probe-update.staged");
    });
  }
}

// The central answers every item with a DataAck and reads nothing while it
// writes: the session must read what it sends, or both ends block once the
// unread acknowledgements pass the socket buffers (kept at most 256 KiB in
// this namespace, as on a modest host, so that 100,000 items reach that).
TEST_F(ProbeSessionTest, LongReplayAgainstAnAcknowledgingCentralDoesNotStall) {
  constexpr uint64_t kRecords = 100000;
  Fill(1, kRecords);
  InNetns([&] {
    CScriptedCentral central;
    std::string why;
    ASSERT_TRUE(central.Connect(&why)) << why;
    Start(&central);
    ReceivedEnvelope e;
    ASSERT_TRUE(central.NextOf(kBodyHello, &e));
    ASSERT_TRUE(central.SendHelloAck(0));
    uint64_t mark = 0;
    while (mark < kRecords) {
      ASSERT_TRUE(central.Next(&e)) << "stalled after " << mark;
      if (e.Tag() != kBodyProbeEvents) continue;
      ASSERT_EQ(mark + 1, e.envelope.seq);
      mark = e.envelope.seq;
      ASSERT_EQ(0, SendDataAck(central.CentralEnd(), mark)) << "stalled after " << mark;
    }
    ASSERT_EQ(0, SendBye(central.CentralEnd(), "done"));
    Join();
    EXPECT_EQ(kRecords, result_.load());
    EXPECT_EQ(0, spool_->Count());
  }, "sysctl -qw net.ipv4.tcp_rmem='4096 65536 262144' net.ipv4.tcp_wmem='4096 65536 262144'");
}

// Discovery ships through the shipper: a finding and an events message
// arrive as kinds 25 and 23, numbered in the order they were shipped.
TEST_F(ProbeSessionTest, DiscoveryShipsFindingsAndEventsThroughTheShipper) {
  CProbeShipper shipper(spool_.get(), spool_->LastSeq() + 1);
  IDiscoveryShipLink* link = &shipper;
  disc_finding_t finding;
  finding.run_label = "sweep-7";
  finding.complete = true;
  for (const char* address : {"10.1.0.1", "10.1.0.2", "10.1.0.3"}) {
    disc_finding_host_t host;
    host.address = address;
    host.methods = {"icmp", "snmp"};
    finding.hosts.push_back(host);
  }
  EXPECT_EQ(1u, link->ShipFinding(finding));
  probe_events_msg_t events;
  probe_event_entry_t entry;
  entry.time = 1700000000;
  entry.code = 2;
  entry.text = "discovery run sweep-7 finished";
  events.entries.push_back(entry);
  EXPECT_EQ(2u, link->ShipEvents(events));
  InNetns([&] {
    CScriptedCentral central;
    std::string why;
    ASSERT_TRUE(central.Connect(&why)) << why;
    Start(&central);
    ReceivedEnvelope e;
    ASSERT_TRUE(central.NextOf(kBodyHello, &e));
    ASSERT_TRUE(central.SendHelloAck(0));
    ASSERT_TRUE(central.Next(&e));
    ASSERT_EQ(kBodyDiscFinding, e.Tag());
    EXPECT_EQ(1u, e.envelope.seq);
    disc_finding_t back;
    DiscFindingFromWire(*e.envelope.body.disc_finding, &back);
    EXPECT_EQ("sweep-7", back.run_label);
    ASSERT_EQ(3u, back.hosts.size());
    EXPECT_EQ("10.1.0.3", back.hosts[2].address);
    ASSERT_TRUE(central.Next(&e));
    ASSERT_EQ(kBodyProbeEvents, e.Tag());
    EXPECT_EQ(2u, e.envelope.seq);
    probe_events_msg_t got;
    ProbeEventsFromWire(*e.envelope.body.probe_events, &got);
    ASSERT_EQ(1u, got.entries.size());
    EXPECT_EQ("discovery run sweep-7 finished", got.entries[0].text);
    stop_ = 1;
    ASSERT_TRUE(central.NextOf(kBodySessionBye, &e));
    Join();
  });
}

// A central that takes items and never answers (a dead connection behind a
// firewall looks the same): the session ends once it has been silent for the
// limit, and what it sent stays spooled for the next one.
TEST_F(ProbeSessionTest, SilentCentralWithItemsInFlightEndsTheSession) {
  Fill(1, 5);
  params_.silenceMs = 600;
  InNetns([&] {
    CScriptedCentral central;
    std::string why;
    ASSERT_TRUE(central.Connect(&why)) << why;
    Start(&central);
    ReceivedEnvelope e;
    ASSERT_TRUE(central.NextOf(kBodyHello, &e));
    ASSERT_TRUE(central.SendHelloAck(0));
    for (uint64_t s = 1; s <= 5; ++s) ASSERT_TRUE(central.NextOf(kBodyProbeEvents, &e));
    Join();
    EXPECT_EQ(ProbeSessionEnd::kLinkDown, params_.end);
    EXPECT_EQ(0u, result_.load());
    EXPECT_EQ(5, spool_->Count());
  });
}
