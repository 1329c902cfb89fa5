// The gateway in the test's own process, in a network namespace of the
// test's own, over a SQLite product database and the throwaway MariaDB, with the scripted probe as
// the other end: a sink that stores nothing more ends the session after
// acknowledging the previous mark, silence ends a session, handshakes of
// silent clients do not hold a probe's, a certificate of another CA never
// reaches a session, EndSession and Stop end sessions with their Bye,
// renewal and the update file.
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <thread>

#include "probes/central/gateway/handshake_throttle.h"
#include "probes/central/gateway/probe_gateway.h"
#include "probes/central/ingest/central_ingest.h"
#include "probes/central/registry/enroll_tokens.h"
#include "probes/central/registry/probe_registry.h"
#include "collect/remote/remote_readings_journal.h"
#include "collect/remote/remote_results_store.h"
#include "probes/central/sessions/central_session_parts.h"
#include "probes/link/probe_clock.h"
#include "probes/link/probe_envelope.h"
#include "collect/collect_job.h"
#include "probes/link/plan_spec.h"
#include "probes/link/probe_x509.h"
#include "service/hash/sha256.h"
#include "service/buffer/string_buffer.h"
#include "tests/probes/central/central_test_db.h"
#include "tests/probes/link/test_pki.h"
#include "tests/probes/tools/fake_probe.h"
#include "tests/service/netns_fixture.h"

namespace {

constexpr char kGuid[] = "5f0c2a4e-1b3d-4c5e-8f70-123456789abc";
constexpr int kWaitMs = 30000;

class GatewaySession : public centraltest::CentralDb {
 protected:
  void SetUp() override {
    CentralDb::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    folder_ = NewTempFolder();
    ASSERT_TRUE(pki_.Make(folder_, "Norvane Probe CA", kGuid));
    registry_ = std::make_unique<CProbeRegistry>(db());
    tokens_ = std::make_unique<CEnrollTokenStore>(db());
    int64_t pbid = 0;
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, registry_->RegisterEnrolledProbe(kGuid, nullptr, 0, "site", time(nullptr), &pbid));
    testing::internal::GetCapturedStdout();
    pbid_ = pbid;
    ingest_ = std::make_unique<CCentralIngestCDBU>(db(), registry_.get(), &results_, nullptr, nullptr);
    gateway_ = std::make_unique<CProbeGateway>(db(), tokens_.get(), registry_.get(), ingest_.get());
  }
  void TearDown() override {
    if (gateway_) gateway_->Stop();
    gateway_.reset();
  }
  // Listens on a free port; the test's body runs in the namespace.
  void InNamespace(const std::function<void()>& body) {
    std::string why;
    if (!RunInPrivateNetns("", [&] {
          ASSERT_EQ(0, gateway_->Listen(0, pki_.ca, pki_.caKey, pki_.gateway, pki_.gatewayKey));
          port_ = static_cast<int>(gateway_->ListenPort());
          body();
        }, &why))
      NV_SKIP_OR_FAIL(why);
  }
  void Open(FakeProbe& p) {
    p.SetIdentity(pki_.ca, pki_.client, pki_.clientKey, kGuid);
    ASSERT_EQ(0, p.Connect("127.0.0.1", port_)) << p.text();
    ASSERT_EQ(0, p.Hello(0));
    ASSERT_TRUE(p.ReadUntil(probe_envelope_t_hello_ack_tag, kWaitMs));
  }
  uint64_t Ack(FakeProbe& p) {
    if (!p.ReadUntil(probe_envelope_t_data_ack_tag, kWaitMs) || !p.last().body.data_ack) return ~0ull;
    return p.last().body.data_ack->last_acked_seq;
  }
  std::string ByeOf(FakeProbe& p) {
    if (!p.ReadUntil(probe_envelope_t_session_bye_tag, kWaitMs) || !p.last().body.session_bye) return "no bye";
    return p.last().body.session_bye->reason ? p.last().body.session_bye->reason : "";
  }
  bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 1500; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // A TCP connection to the gateway that sends nothing.
  int Silent() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(s);
      return -1;
    }
    return s;
  }

  std::string folder_;
  TestPki pki_;
  std::unique_ptr<CProbeRegistry> registry_;
  std::unique_ptr<CEnrollTokenStore> tokens_;
  RemoteResultsStore results_;
  std::unique_ptr<CCentralIngestCDBU> ingest_;
  std::unique_ptr<CProbeGateway> gateway_;
  int64_t pbid_ = 0;
  int port_ = 0;
};

TEST_P(GatewaySession, EndsSessionsOnItsWordOnSilenceAndOnAStoreThatStopped) {
  gateway_->SetSessionLimitsForTest(3, 1);
  testing::internal::CaptureStdout();
  InNamespace([&] {
    // Silence: the session ends after the limit, with its line.
    FakeProbe quiet;
    ASSERT_NO_FATAL_FAILURE(Open(quiet));
    ASSERT_TRUE(WaitFor([&] { return gateway_->LiveConnections() == 0; }));

    // EndSession: Bye "disabled", though the quiet link is past its
    // silence limit by the time the session looks (it waits 2 s a round).
    gateway_->SetSessionLimitsForTest(1, 1);
    FakeProbe probe;
    ASSERT_NO_FATAL_FAILURE(Open(probe));
    ASSERT_EQ(0, probe.SendHealth(1));
    EXPECT_EQ(1u, Ack(probe));
    EXPECT_EQ(1, gateway_->EndSession(kGuid));
    EXPECT_EQ("disabled", ByeOf(probe));
    probe.Close();

    // A sink that stores nothing more: the previous mark, then the end.
    gateway_->SetSessionLimitsForTest(3, 1);
    FakeProbe late;
    ASSERT_NO_FATAL_FAILURE(Open(late));
    EXPECT_EQ(1u, late.last().body.hello_ack->last_acked_seq);
    ASSERT_EQ(0, late.SendHealth(2));
    EXPECT_EQ(2u, Ack(late));
    gateway_->StopStoring();
    ASSERT_EQ(0, late.SendHealth(3));
    EXPECT_EQ(2u, Ack(late)) << "item 3 is not acknowledged";
    EXPECT_EQ(0, late.Read(kWaitMs));
    EXPECT_TRUE(late.down());
    ASSERT_TRUE(WaitFor([&] { return gateway_->LiveConnections() == 0; }));
    EXPECT_EQ("2", One(std::string("SELECT last_acked_seq FROM nrvn_s_probe WHERE guid='") + kGuid + "'"));
  });
  const std::string log = testing::internal::GetCapturedStdout();
  // The failures above were printed into the captured output.
  if (HasFailure()) std::cout << log;
  EXPECT_NE(std::string::npos, log.find(std::string("[gateway] probe ") + kGuid + " sent nothing for 3 s")) << log;
  EXPECT_NE(std::string::npos, log.find(std::string("[gateway] probe session ended: ") + kGuid + " (1 item(s)"));
}

// A probe whose Hello says its clock is ten minutes ahead: the HelloAck
// answers the difference, the central's log says it, and the probe's
// reading lands at this server's time. The mark the probe was told
// outlives a restart of the central (a fresh journal over the same folder)
// whose row had not caught up: the next HelloAck starts from it.
TEST_P(GatewaySession, AProbesClockIsComparedAtTheHelloAndItsToldMarkOutlivesARestart) {
  const std::string journalFolder = NewTempFolder() + "/journal";
  RemoteResultsStore first;
  auto journal = std::make_unique<CRemoteReadingsJournal>(&first);
  std::string why;
  ASSERT_EQ(0, journal->Open(journalFolder, &why, nullptr)) << why;
  ingest_ = std::make_unique<CCentralIngestCDBU>(db(), registry_.get(), &first, nullptr, nullptr);
  ingest_->SetJournal(journal.get());
  gateway_ = std::make_unique<CProbeGateway>(db(), tokens_.get(), registry_.get(), ingest_.get());
  Exec("INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, is_monitored, is_custom, "
       "parent_device_id, monitored_by_probe_id) VALUES ('dev-ahead', 'ahead', '10.9.0.1', 'up', 1, 0, 0, " +
       std::to_string(pbid_) + ")");
  const int64_t did = std::stoll(One("SELECT did FROM nrvn_s_device WHERE guid='dev-ahead'"));
  testing::internal::CaptureStdout();
  InNamespace([&] {
    FakeProbe probe;
    probe.SetIdentity(pki_.ca, pki_.client, pki_.clientKey, kGuid);
    ASSERT_EQ(0, probe.Connect("127.0.0.1", port_)) << probe.text();
    const int64_t now = static_cast<int64_t>(time(nullptr));
    ASSERT_EQ(0, probe.Hello(0, "", "1.2", static_cast<uint64_t>(ProbeClockNowMs() + 600000)));
    ASSERT_TRUE(probe.ReadUntil(probe_envelope_t_hello_ack_tag, kWaitMs));
    const probe_hello_ack_t* ack = probe.last().body.hello_ack;
    ASSERT_TRUE(ack->clock_measured);
    EXPECT_NEAR(600000, ack->clock_skew_ms, 1500);
    ASSERT_EQ(0, probe.SendMetric(1, "dev-ahead", {"ping"}, 7, static_cast<uint64_t>(now + 600 - 30)));
    ASSERT_EQ(0, probe.SendMetric(2, "dev-ahead", {"ping"}, 8, static_cast<uint64_t>(now + 600 - 20)));
    ASSERT_EQ(0, probe.SendHealth(3));
    uint64_t told = 0;
    ASSERT_TRUE(WaitFor([&] { return (told = std::max(told, Ack(probe))) >= 3; }));
    EXPECT_EQ(3u, told);
    std::vector<nv_reading_t> out;
    int64_t last = 0;
    RemoteTakeExtras extras;
    EXPECT_EQ(0, first.TakeNext(pbid_, did, "ping", now, &out, &last, 0, nullptr, nullptr, nullptr, 0, &extras));
    EXPECT_NEAR(static_cast<double>(now - 20), static_cast<double>(last), 1.0) << "at this server's time";
    ASSERT_EQ(1u, extras.earlier.size());
    probe.Close();
    ASSERT_TRUE(WaitFor([&] { return gateway_->LiveConnections() == 0; }));
  });
  if (HasFatalFailure()) return;
  gateway_->Stop();
  // Killed after the acknowledgement: the row still says what the last
  // plan check wrote; the journal says what the probe was told.
  Exec("UPDATE nrvn_s_probe SET last_acked_seq=0 WHERE guid='" + std::string(kGuid) + "'");
  RemoteResultsStore second;
  CRemoteReadingsJournal reopened(&second);
  ASSERT_EQ(0, reopened.Open(journalFolder, &why, nullptr)) << why;
  ingest_ = std::make_unique<CCentralIngestCDBU>(db(), registry_.get(), &second, nullptr, nullptr);
  ingest_->SetJournal(&reopened);
  gateway_ = std::make_unique<CProbeGateway>(db(), tokens_.get(), registry_.get(), ingest_.get());
  InNamespace([&] {
    FakeProbe probe;
    probe.SetIdentity(pki_.ca, pki_.client, pki_.clientKey, kGuid);
    ASSERT_EQ(0, probe.Connect("127.0.0.1", port_)) << probe.text();
    ASSERT_EQ(0, probe.Hello(0, "", "1.2", static_cast<uint64_t>(ProbeClockNowMs())));
    ASSERT_TRUE(probe.ReadUntil(probe_envelope_t_hello_ack_tag, kWaitMs));
    EXPECT_EQ(3u, probe.last().body.hello_ack->last_acked_seq) << "the told mark, not the row's";
    int64_t skew = 0, at = 0;
    ASSERT_TRUE(ingest_->ProbeClock(kGuid, &skew, &at));
    EXPECT_LT(std::abs(skew), 1500) << "the clock measured again at this Hello";
    probe.Close();
    ASSERT_TRUE(WaitFor([&] { return gateway_->LiveConnections() == 0; }));
  });
  gateway_->Stop();
  gateway_.reset();
  const std::string log = testing::internal::GetCapturedStdout();
  if (HasFailure()) std::cout << log;
  EXPECT_NE(std::string::npos, log.find(std::string("[gateway] probe ") + kGuid + ": its clock is 10 min 0 s ahead of "
                                        "this server's (measured at its Hello)"))
      << log;
  EXPECT_EQ(std::string::npos, log.find("skipped items")) << log;
}

TEST_P(GatewaySession, SilentClientsHoldNoHandshakeAndStrangersNeverReachASession) {
  if (GetParam() == CDBU::kMysql) GTEST_SKIP() << "the handshakes do not read the database";
  testing::internal::CaptureStdout();
  InNamespace([&] {
    std::vector<int> silent;
    for (int i = 0; i < 300; ++i) {
      const int s = Silent();
      if (s >= 0) silent.push_back(s);
    }
    ASSERT_EQ(300u, silent.size());
    const auto start = std::chrono::steady_clock::now();
    FakeProbe probe;
    ASSERT_NO_FATAL_FAILURE(Open(probe));
    const auto took = std::chrono::steady_clock::now() - start;
    // The silent ones are still in their 10 s handshakes: had the accept
    // thread waited for them, the probe would still wait too.
    char byte;
    EXPECT_EQ(-1, recv(silent[0], &byte, 1, MSG_DONTWAIT)) << "the first silent client is still open";
    EXPECT_LT(took, std::chrono::seconds(10));
    for (int s : silent) close(s);
    probe.Close();

    // A certificate of another CA: the handshake fails, no session starts.
    TestPki other;
    ASSERT_TRUE(other.Make(NewTempFolder(), "Another CA", kGuid));
    FakeProbe stranger;
    stranger.SetIdentity(pki_.ca, other.client, other.clientKey, kGuid);
    const int rc = stranger.Connect("127.0.0.1", port_);
    if (rc == 0) {
      stranger.Hello(0);
      EXPECT_EQ(0, stranger.Read(kWaitMs));
    }
    // 20 sessions open at the stop: each gets Bye "central stopping".
    std::vector<std::unique_ptr<FakeProbe>> many;
    for (int i = 0; i < 20; ++i) {
      many.push_back(std::make_unique<FakeProbe>());
      many.back()->SetIdentity(pki_.ca, pki_.client, pki_.clientKey, kGuid);
      ASSERT_EQ(0, many.back()->Connect("127.0.0.1", port_));
    }
    std::thread stop([&] { gateway_->Stop(); });
    for (auto& p : many) {
      p->Hello(0);
      p->Read(kWaitMs);
    }
    stop.join();
    EXPECT_EQ(0u, gateway_->LiveConnections());
    EXPECT_EQ(0u, gateway_->ListenPort());
  });
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, log.find("[gateway] TLS handshake from 127.0.0.1 failed: ")) << log.substr(0, 3000);
  int sessions = 0;
  for (size_t at = log.find("[gateway] probe session: "); at != std::string::npos;
       at = log.find("[gateway] probe session: ", at + 1))
    ++sessions;
  EXPECT_EQ(21, sessions) << "the probe and the 20 at the stop; the stranger never";
}

TEST_P(GatewaySession, RenewsCertificatesAndServesTheUpdateFile) {
  const std::string program = folder_ + "/program.bin";
  {
    std::ofstream out(program, std::ios::binary);
    for (int i = 0; i < 150000; ++i) out.put(static_cast<char>(i * 7));
  }
  CCentralUpdateFile update(program.c_str(), "1.2", registry_.get());
  gateway_->SetUpdateProvider(&update);
  testing::internal::CaptureStdout();
  InNamespace([&] {
    FakeProbe probe;
    ASSERT_NO_FATAL_FAILURE(Open(probe));
    // Renewal: a certificate for the guid, whatever the request names.
    EVP_PKEY* key = EcKeyForCurveName("P-256");
    X509_REQ* csr = BuildCsr(key, "someone-else");
    CStringBuffer der;
    ASSERT_EQ(0, X509ReqToDer(csr, &der));
    cert_renew_request_t request = cert_renew_request_t_init_zero;
    request.csr = NewBytesField(der.CStr(0), static_cast<size_t>(der.Length()));
    ASSERT_EQ(0, probe.SendBody(probe_envelope_t_cert_renew_request_tag, &request));
    free(request.csr);
    X509_REQ_free(csr);
    ASSERT_TRUE(probe.ReadUntil(probe_envelope_t_cert_renew_response_tag, kWaitMs));
    const cert_renew_response_t* renewed = probe.last().body.cert_renew_response;
    ASSERT_TRUE(renewed && renewed->ok && renewed->certificate);
    X509* cert = X509FromDer(renewed->certificate->bytes, static_cast<long>(renewed->certificate->size));
    ASSERT_NE(nullptr, cert);
    char cn[64] = "";
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
    EXPECT_STREQ(kGuid, cn);
    X509_free(cert);
    EVP_PKEY_free(key);
    EXPECT_EQ(64u, One(std::string("SELECT cert_fingerprint FROM nrvn_s_probe WHERE guid='") + kGuid + "'").size());

    // The update: another version gets the offer, the chunks reassemble.
    update_check_t check = update_check_t_init_zero;
    check.version = const_cast<char*>("1.1");
    ASSERT_EQ(0, probe.SendBody(probe_envelope_t_update_check_tag, &check));
    ASSERT_TRUE(probe.ReadUntil(probe_envelope_t_update_offer_tag, kWaitMs));
    const update_offer_t* offer = probe.last().body.update_offer;
    ASSERT_TRUE(offer && offer->ok);
    EXPECT_EQ(150000u, offer->size);
    const std::string sha = offer->sha256 ? offer->sha256 : "";
    std::string got;
    for (uint64_t at = 0; at < 150000;) {
      update_fetch_t fetch = update_fetch_t_init_zero;
      fetch.offset = at;
      ASSERT_EQ(0, probe.SendBody(probe_envelope_t_update_fetch_tag, &fetch));
      ASSERT_TRUE(probe.ReadUntil(probe_envelope_t_update_chunk_tag, kWaitMs));
      const update_chunk_t* chunk = probe.last().body.update_chunk;
      ASSERT_TRUE(chunk && chunk->data);
      EXPECT_LE(chunk->data->size, 61440u);
      got.append(reinterpret_cast<const char*>(chunk->data->bytes), chunk->data->size);
      at += chunk->data->size;
      EXPECT_EQ(at >= 150000, chunk->last);
    }
    uint8_t digest[32];
    Sha256(got.data(), static_cast<uint32_t>(got.size()), digest);
    char hex[65];
    for (int i = 0; i < 32; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    EXPECT_EQ(sha, hex);
    update_fetch_t end = update_fetch_t_init_zero;
    end.offset = 150000;
    ASSERT_EQ(0, probe.SendBody(probe_envelope_t_update_fetch_tag, &end));
    ASSERT_EQ(0, probe.SendHealth(1));
    ASSERT_EQ(probe_envelope_t_data_ack_tag, probe.Read(kWaitMs)) << "no chunk at the size";
    update_result_t result = update_result_t_init_zero;
    result.ok = true;
    result.version = const_cast<char*>("1.2");
    ASSERT_EQ(0, probe.SendBody(probe_envelope_t_update_result_tag, &result));
    // The same version, or auto_update 0: ok false.
    check.version = const_cast<char*>("1.2");
    ASSERT_EQ(0, probe.SendBody(probe_envelope_t_update_check_tag, &check));
    ASSERT_TRUE(probe.ReadUntil(probe_envelope_t_update_offer_tag, kWaitMs));
    EXPECT_FALSE(probe.last().body.update_offer->ok);
    Exec(std::string("UPDATE nrvn_s_probe SET auto_update=0 WHERE guid='") + kGuid + "'");
    check.version = const_cast<char*>("1.0");
    ASSERT_EQ(0, probe.SendBody(probe_envelope_t_update_check_tag, &check));
    ASSERT_TRUE(probe.ReadUntil(probe_envelope_t_update_offer_tag, kWaitMs));
    EXPECT_FALSE(probe.last().body.update_offer->ok);
    probe.SendBye();
  });
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, log.find(std::string("[gateway] cert renewed for ") + kGuid)) << log;
  EXPECT_NE(std::string::npos, log.find(std::string("[update] probe ") + kGuid + " staged 1.2;"));
}

TEST_P(GatewaySession, ABumpGivesAPushAndAFailedApplyStillBecomesTheRunningVersion) {
  gateway_->SetSessionLimitsForTest(180, 1);
  Exec("INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, is_monitored, is_custom, "
       "parent_device_id, monitored_by_probe_id) VALUES ('dev-site-1', 'site-1', '10.5.0.1', 'up', 1, 0, 0, " +
       std::to_string(pbid_) + ")");
  const std::string did = One("SELECT did FROM nrvn_s_device WHERE guid='dev-site-1'");
  const std::string pid = One("SELECT MIN(p.pid) FROM nrvn_s_parameter_def p JOIN nrvn_s_collection_method m ON "
                              "m.mid=p.mid WHERE m.code='icmp'");
  const std::string code = One("SELECT code FROM nrvn_s_parameter_def WHERE pid=" + pid);
  Exec("INSERT INTO nrvn_s_device_parameter (did, pid, enabled, poll_interval) VALUES (" + did + ", " + pid +
       ", 1, 60)");
  testing::internal::CaptureStdout();
  InNamespace([&] {
    FakeProbe probe;
    ASSERT_NO_FATAL_FAILURE(Open(probe));
    ASSERT_EQ(0, registry_->BumpProbePlan(pbid_));
    ASSERT_TRUE(probe.ReadUntil(probe_envelope_t_config_push_tag, kWaitMs));
    const config_push_t* plan = probe.last().body.config_push;
    ASSERT_TRUE(plan && plan->devices_count == 1 && plan->devices[0].sensors_count >= 1);
    CollectJob job;
    ASSERT_EQ(0, PlanSpecRead(plan->devices[0].sensors[0].spec ? plan->devices[0].sensors[0].spec : "", &job));
    EXPECT_EQ(code, job.code);
    EXPECT_EQ("10.5.0.1", std::string(plan->devices[0].address ? plan->devices[0].address : ""));
    const uint64_t version = plan->version;
    config_ack_t ack = config_ack_t_init_zero;
    ack.version = version;
    ack.ok = false;
    ack.error = const_cast<char*>("could not apply");
    ASSERT_EQ(0, probe.SendBody(probe_envelope_t_config_ack_tag, &ack));
    // Three plan checks later: no second push of that version.
    EXPECT_EQ(0, probe.ReadUntil(probe_envelope_t_config_push_tag, 3500));
    ASSERT_EQ(0, probe.SendBye());
    ASSERT_TRUE(WaitFor([&] { return gateway_->LiveConnections() == 0; }));
    EXPECT_EQ(std::to_string(version),
              One(std::string("SELECT running_config_version FROM nrvn_s_probe WHERE guid='") + kGuid + "'"));
  });
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, log.find("[gateway] mid-session config push v")) << log;
}

// A disabled probe and a deleted one are answered with a Bye that says so,
// instead of a HelloAck, and the central says it once a probe and word: a
// probe that comes back keeps the log quiet.
TEST_P(GatewaySession, ADisabledOrDeletedProbeIsToldWhyInsteadOfItsSession) {
  testing::internal::CaptureStdout();
  InNamespace([&] {
    const auto refused = [&](const char* word) {
      for (int i = 0; i < 2; ++i) {
        FakeProbe probe;
        probe.SetIdentity(pki_.ca, pki_.client, pki_.clientKey, kGuid);
        ASSERT_EQ(0, probe.Connect("127.0.0.1", port_)) << probe.text();
        ASSERT_EQ(0, probe.Hello(0));
        EXPECT_EQ(word, ByeOf(probe));
        EXPECT_TRUE(probe.skipped.empty()) << "no HelloAck before it";
      }
    };
    Exec(std::string("UPDATE nrvn_s_probe SET status='disabled' WHERE guid='") + kGuid + "'");
    refused("disabled");
    Exec(std::string("DELETE FROM nrvn_s_probe WHERE guid='") + kGuid + "'");
    refused("deleted");
    ASSERT_TRUE(WaitFor([&] { return gateway_->LiveConnections() == 0; }));
  });
  const std::string log = testing::internal::GetCapturedStdout();
  const auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(1u, count(std::string("refused: probe ") + kGuid + " is disabled; it was told to wait until it is enabled"))
      << log;
  EXPECT_EQ(1u, count(std::string("refused: probe ") + kGuid +
                      " was deleted on this central, so its certificate is no longer enrolled; it was told to stop"))
      << log;
  EXPECT_EQ(0u, count("[gateway] probe session: ")) << "no session began";
}

// A client that trickles its ClientHello a byte a second is cut at 10 s
// however long it would go on; while it holds the only slot, another
// client waits for one no longer than the bound, and once the slot is free
// `openssl s_client` completes its handshake.
TEST_P(GatewaySession, ATricklingClientIsCutAtTenSecondsAndTheWaitForASlotIsBounded) {
  if (GetParam() == CDBU::kMysql) GTEST_SKIP() << "the handshakes do not read the database";
  gateway_->SetHandshakeLimitsForTest(1, 2000);
  testing::internal::CaptureStdout();
  InNamespace([&] {
    // From an address of its own, so that the throttled log has a line for
    // it beside the refused client's.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    to.sin_port = htons(static_cast<uint16_t>(port_));
    ASSERT_EQ(0, bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from));
    ASSERT_EQ(0, connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to));
    // A TLS record header announcing a 512-byte handshake message.
    const unsigned char head[] = {0x16, 0x03, 0x01, 0x02, 0x00};
    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> cut{false};
    std::thread trickle([&] {
      for (size_t i = 0; i < 600 && !cut.load(); ++i) {
        const unsigned char byte = i < sizeof head ? head[i] : 0;
        if (send(s, &byte, 1, MSG_NOSIGNAL) != 1) break;
        char got;
        if (recv(s, &got, 1, MSG_DONTWAIT) == 0) break;
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
      cut.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::string client = "openssl s_client -connect 127.0.0.1:" + std::to_string(port_) + " -CAfile " +
                               pki_.Path("ca.pem") + " -verify_return_error </dev/null 2>&1";
    std::string out;
    EXPECT_NE(0, RunShell(client, &out)) << "no slot while the trickler holds it: " << out;
    for (int i = 0; i < 300 && !cut.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    trickle.join();
    const auto took = std::chrono::steady_clock::now() - start;
    close(s);
    EXPECT_GE(took, std::chrono::seconds(8)) << "cut before its 10 s";
    EXPECT_LT(took, std::chrono::seconds(25)) << "not cut at 10 s";
    EXPECT_EQ(0, RunShell(client, &out)) << out;
    EXPECT_NE(std::string::npos, out.find("Verify return code: 0 (ok)")) << out;
  });
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, log.find("failed: no TLS handshake within 10 s (the peer had sent ")) << log;
  EXPECT_NE(std::string::npos, log.find("failed: no handshake slot free within 2 s (1 handshake(s) under way)"))
      << log;
}

INSTANTIATE_TEST_SUITE_P(Dialects, GatewaySession, ::testing::Values(CDBU::kSqlite, CDBU::kMysql),
                         centraltest::DialectName);

}  // namespace
