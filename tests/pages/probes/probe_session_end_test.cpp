// Disabling and deleting a probe on the console ends its live session at
// once: a real gateway in a network namespace of the test's own with the
// scripted probe connected, the console's probes controller wired to it
// over SQLite and MariaDB; the probe gets Bye "disabled", a reconnect is
// refused, and a deleted probe's guid is forgotten by the ingest.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "collect/remote/remote_results_store.h"
#include "pages/settings/probes/probes_controller.h"
#include "pages/settings/probes/probes_routes.h"
#include "probes/central/gateway/probe_gateway.h"
#include "probes/central/ingest/central_ingest.h"
#include "probes/central/registry/enroll_tokens.h"
#include "probes/central/registry/probe_registry.h"
#include "tests/pages/console_pages_fixture.h"
#include "tests/probes/link/test_pki.h"
#include "tests/probes/tools/fake_probe.h"
#include "tests/service/netns_fixture.h"

namespace {

constexpr char kGuid[] = "5f0c2a4e-1b3d-4c5e-8f70-123456789abc";
constexpr int kWaitMs = 30000;

class ProbeSessionEnd : public pagestest::ConsolePages {
 protected:
  void SetUp() override {
    ConsolePages::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    folder_ = (Db().Dir() / "pki").string();
    std::filesystem::create_directories(folder_);
    ASSERT_TRUE(pki_.Make(folder_, "Norvane Probe CA", kGuid));
    tokens_ = std::make_unique<CEnrollTokenStore>(Db().Db());
    registry_ = std::make_unique<CProbeRegistry>(Db().Db());
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, registry_->EnsureLocalProbeRow("central", time(nullptr)));
    ASSERT_EQ(0, registry_->RegisterEnrolledProbe(kGuid, nullptr, 0, "site", time(nullptr), &pbid_));
    testing::internal::GetCapturedStdout();
    ASSERT_GT(pbid_, 1);
    ingest_ = std::make_unique<CCentralIngestCDBU>(Db().Db(), registry_.get(), &results_, nullptr, nullptr);
    gateway_ = std::make_unique<CProbeGateway>(Db().Db(), tokens_.get(), registry_.get(), ingest_.get());
    probes_.SetDatabaseSource([](void* c) { return static_cast<ProbeSessionEnd*>(c)->Db().Db(); }, this);
    probes_.SetGateway(tokens_.get(), registry_.get(), gateway_.get(), ingest_.get(), 4443, "");
    size_t n = 0;
    const nv_probes_route_t* r = ProbesRoutes(&n);
    for (size_t i = 0; i < n; ++i) server_->AddHandler(r[i].uri, &probes_, ProbesRouteAccess(r[i]));
    senior_ = SignIn("senior");
  }
  void TearDown() override {
    if (gateway_) gateway_->Stop();
    gateway_.reset();
    ConsolePages::TearDown();
  }
  void Open(FakeProbe& p, int port) {
    p.SetIdentity(pki_.ca, pki_.client, pki_.clientKey, kGuid);
    ASSERT_EQ(0, p.Connect("127.0.0.1", port)) << p.text();
    ASSERT_EQ(0, p.Hello(0));
    ASSERT_TRUE(p.ReadUntil(probe_envelope_t_hello_ack_tag, kWaitMs));
  }
  std::string ByeOf(FakeProbe& p) {
    if (!p.ReadUntil(probe_envelope_t_session_bye_tag, kWaitMs) || !p.last().body.session_bye) return "no bye";
    return p.last().body.session_bye->reason ? p.last().body.session_bye->reason : "";
  }
  // The console's answer to the POST, made from this thread's namespace
  // (the console listens outside the gateway's) while the body waits.
  std::string PostOutside(const std::string& uri, const std::string& body) {
    std::promise<std::string> answer;
    std::future<std::string> got = answer.get_future();
    {
      std::lock_guard<std::mutex> g(mu_);
      job_ = [&, uri, body] { answer.set_value(Post(uri, senior_, body).body); };
    }
    cv_.notify_all();
    if (got.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return "no answer";
    return got.get();
  }
  // Runs the body in the gateway's namespace and the console requests it
  // asks for on this thread.
  void Run(const std::function<void(int port)>& body) {
    std::atomic<bool> done{false};
    std::thread inside([&] {
      std::string why;
      if (!RunInPrivateNetns("", [&] {
            ASSERT_EQ(0, gateway_->Listen(0, pki_.ca, pki_.caKey, pki_.gateway, pki_.gatewayKey));
            body(static_cast<int>(gateway_->ListenPort()));
          }, &why)) {
        why_ = why;
      }
      done = true;
      cv_.notify_all();
    });
    while (!done) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> g(mu_);
        cv_.wait_for(g, std::chrono::milliseconds(100), [&] { return job_ != nullptr || done.load(); });
        job.swap(job_);
      }
      if (job) job();
    }
    inside.join();
    if (!why_.empty()) NV_SKIP_OR_FAIL(why_);
  }

  std::string folder_;
  TestPki pki_;
  std::unique_ptr<CEnrollTokenStore> tokens_;
  std::unique_ptr<CProbeRegistry> registry_;
  RemoteResultsStore results_;
  std::unique_ptr<CCentralIngestCDBU> ingest_;
  std::unique_ptr<CProbeGateway> gateway_;
  CWGUIModelViewControllerNV_Probes probes_{nullptr};
  int64_t pbid_ = 0;
  std::string senior_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::function<void()> job_;
  std::string why_;
};

TEST_P(ProbeSessionEnd, DisableEndsTheLiveSessionAndDeleteForgetsTheProbe) {
  testing::internal::CaptureStdout();
  Run([&](int port) {
    FakeProbe probe;
    ASSERT_NO_FATAL_FAILURE(Open(probe, port));
    EXPECT_EQ("{\"ok\":true}", PostOutside("/api/probe/enable", "pbid=" + std::to_string(pbid_) + "&on=0"));
    EXPECT_EQ("disabled", ByeOf(probe));
    // A disabled probe is refused when it comes back.
    FakeProbe again;
    again.SetIdentity(pki_.ca, pki_.client, pki_.clientKey, kGuid);
    ASSERT_EQ(0, again.Connect("127.0.0.1", port)) << again.text();
    ASSERT_EQ(0, again.Hello(0));
    // The gateway answers with Bye "disabled" instead of a HelloAck.
    EXPECT_EQ("disabled", ByeOf(again));
    EXPECT_TRUE(again.skipped.empty()) << "no HelloAck before it";
    // Re-enabled it connects; deleted its session ends and its guid is gone.
    EXPECT_EQ("{\"ok\":true}", PostOutside("/api/probe/enable", "pbid=" + std::to_string(pbid_) + "&on=1"));
    FakeProbe third;
    ASSERT_NO_FATAL_FAILURE(Open(third, port));
    EXPECT_GT(ingest_->ProbeIdForGuid(kGuid), 0);
    EXPECT_EQ("{\"ok\":true,\"devices_owned\":0}", PostOutside("/api/probe/delete", "pbid=" + std::to_string(pbid_)));
    EXPECT_EQ("deleted", ByeOf(third));
    EXPECT_EQ(0, ingest_->ProbeIdForGuid(kGuid));
  });
  const std::string out = testing::internal::GetCapturedStdout();
  if (HasFailure()) fprintf(stderr, "%s", out.c_str());  // the failures above were written into it
  EXPECT_NE(std::string::npos, out.find("its live session was ended from the console")) << out;
}

NV_ENGINE_DIALECTS(ProbeSessionEnd);

}  // namespace
