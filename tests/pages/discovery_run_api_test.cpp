// The discovery run and options API over a real console server and a local
// probe whose sweeps run a test runner (no packet leaves the test): the
// start form's checks as a table, the lists kept from the probe, the
// credentials stored for a senior and kept back for a mid, the refusal while
// a sweep runs with the last-run record restored, the options without
// secrets, the status, and the last-run record on SQLite and MariaDB.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "discovery/discovery_progress.h"
#include "inventory/credentials/snmp_credential.h"
#include "inventory/credentials/user_credential.h"
#include "pages/settings/discovery_run_api.h"
#include "platform/net/packet_capture.h"
#include "service/config/sealed_value_key.h"
#include "storage/discovery_settings.h"
#include "tests/pages/console_pages_fixture.h"

namespace {

std::atomic<bool> gHold{false};

// Finds nothing; while gHold is set it waits (bounded) for the release or
// the probe's stop.
int HeldRunner(const std::vector<std::string>&, const std::vector<std::string>&, int32_t, bool, disc_finding_t*,
               const DiscoveryOptions&, std::vector<DiscoveryMethodTiming>*, const std::atomic<int32_t>* stop,
               int32_t generation) {
  for (int i = 0; gHold.load() && stop->load() == generation && i < 12000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}

// Percent-encodes a form value.
std::string Enc(const std::string& s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    if (isalnum(c) || c == '.' || c == '-' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What the answers say of packet capture on this machine (libpcap present).
std::string Capture() { return PcapAvailable() ? "true" : "false"; }

class DiscoveryRunApi : public pagestest::ConsolePages {
 protected:
  void SetUp() override {
    ConsolePages::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    uint8_t key[kCredentialKeyBytes];
    memset(key, 0x5a, sizeof key);
    CredentialKeySet(key);
    CLocalProbe& p = AttachProbe();
    p.SetDiscoveryRunner(HeldRunner);
    p.SetAutoSweepArmed(false);
    p.SetDiscoveryScopes({"10.9.9.0/24"});
    p.SetDiscoveryMethods({"icmp"});
    senior_ = SignIn("senior");
    mid_ = SignIn("mid");
  }
  void TearDown() override {
    gHold.store(false);
    if (probe_) probe_->Stop();
    CredentialKeyWipe();
    ConsolePages::TearDown();
  }

  // Starts with the form and waits (bounded) for the sweep it asked for.
  // The previous sweep's thread lets go of the probe just after its end is
  // counted: a start refused for that moment is sent again.
  nv_http_reply_t Start(const std::string& form, const std::string& cookie) {
    const int64_t runs = DiscoveryProgressSnapshot().completed_runs;
    nv_http_reply_t r;
    for (int i = 0; i < 2000; ++i) {
      r = Post("/api/discovery/start", cookie, form);
      if (r.body.find("\"error\":\"sweep_running\"") == std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (r.body.rfind("{\"ok\":true", 0) == 0) {
      for (int i = 0; i < 6000 && DiscoveryProgressSnapshot().completed_runs <= runs; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return r;
  }
  std::string Stored(const char* key) { return AppStateGetText(Db().Db(), key); }

  std::string senior_, mid_;
};

std::string BadScope(const std::string& scope) {
  return "{\"ok\":false,\"error\":\"bad_scope\",\"scope\":\"" + scope + "\",\"message\":\"\u201c" + scope +
         "\u201d is not a valid range: give an IPv4 address or a range such as 10.20.0.0/24.\"}";
}

std::string TooLarge(const std::string& scope, const std::string& count) {
  return "{\"ok\":false,\"error\":\"scope_too_large\",\"scope\":\"" + scope + "\",\"message\":\"The range " + scope +
         " holds " + count +
         " addresses, and a sweep takes 4,096 of one range at most (a /20): split it into ranges "
         "of that size or smaller.\"}";
}

TEST_P(DiscoveryRunApi, TheStartFormIsCheckedBeforeAnythingChanges) {
  std::string many;
  for (int i = 0; i < 65; ++i) many += "10.0." + std::to_string(i) + ".0/24 ";
  std::string methods17;
  for (int i = 0; i < 17; ++i) methods17 += "icmp ";
  const struct {
    std::string scopes, methods, answer;
  } refused[] = {
      {"10.0.0.256/24", "", BadScope("10.0.0.256/24")},
      {"10.0.0.0/24 10.0.0/24", "", BadScope("10.0.0/24")},
      {"10.0.0.1/33", "", BadScope("10.0.0.1/33")},
      {"10.0.0.1/024", "", BadScope("10.0.0.1/024")},
      {"x\"<y>", "",
       "{\"ok\":false,\"error\":\"bad_scope\",\"scope\":\"x\\\"<y>\",\"message\":\"\u201cx\\\"<y>\u201d is "
       "not a valid range: give an IPv4 address or a range such as 10.20.0.0/24.\"}"},
      {many + "bad", "",
       "{\"ok\":false,\"error\":\"too_many_scopes\",\"message\":\"Nothing was started: give 64 "
       "network ranges at most.\"}"},
      {"", "ICMP",
       "{\"ok\":false,\"error\":\"bad_method\",\"method\":\"ICMP\",\"message\":\"Nothing was started: "
       "\u201cICMP\u201d is not a discovery method.\"}"},
      {"10.0.0.0/24", methods17,
       "{\"ok\":false,\"error\":\"too_many_methods\",\"message\":\"Nothing was started: "
       "give 16 discovery methods at most.\"}"},
      // A range a sweep would take only the first 4,096 addresses of.
      {"10.1.0.0/20 0.0.0.0/0", "", TooLarge("0.0.0.0/0", "4,294,967,294")},
      {"10.0.0.0/8", "", TooLarge("10.0.0.0/8", "16,777,214")},
      {"10.1.0.0/19", "", TooLarge("10.1.0.0/19", "8,190")},
  };
  for (const auto& c : refused) {
    const nv_http_reply_t r = Post("/api/discovery/start", senior_, "scopes=" + Enc(c.scopes) + "&methods=" + Enc(c.methods));
    EXPECT_EQ(200, r.status);
    EXPECT_EQ(c.answer, r.body) << c.scopes << " / " << c.methods;
  }
  EXPECT_EQ("", Stored("disc_scopes"));
  EXPECT_EQ("", Stored("disc_last_run_start"));
  EXPECT_EQ(std::vector<std::string>{"10.9.9.0/24"}, probe_->GetDiscoveryScopes());
  EXPECT_FALSE(probe_->AutoSweepArmed());

  // Normalised, split at blanks, commas and semicolons; the audit row.
  const nv_http_reply_t ok =
      Start("scopes=" + Enc("10.0.0.0/20, 192.168.1.5;172.16.0.0/24") + "&methods=" + Enc("icmp snmp"), senior_);
  EXPECT_EQ("{\"ok\":true,\"packet_capture\":" + Capture() + "}", ok.body);
  EXPECT_EQ("10.0.0.0/20 192.168.1.5/32 172.16.0.0/24", Stored("disc_scopes"));
  EXPECT_EQ("icmp snmp", Stored("disc_methods"));
  EXPECT_EQ((std::vector<std::string>{"10.0.0.0/20", "192.168.1.5/32", "172.16.0.0/24"}), probe_->GetDiscoveryScopes());
  EXPECT_TRUE(probe_->AutoSweepArmed());
  EXPECT_GT(LastDiscoveryRunStart(Db().Db()), 0);
  EXPECT_EQ(1, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_audit_log WHERE action='discovery.run' AND "
                           "detail='started a discovery sweep'"));

  // Methods only: the scopes stay as the probe has them.
  EXPECT_EQ("{\"ok\":true,\"packet_capture\":" + Capture() + "}", Start("methods=arp", senior_).body);
  EXPECT_EQ("10.0.0.0/20 192.168.1.5/32 172.16.0.0/24", Stored("disc_scopes"));
  EXPECT_EQ("arp", Stored("disc_methods"));
}

TEST_P(DiscoveryRunApi, CredentialsAreStoredForASeniorOnlyAndNeverShown) {
  // Only credentials: the lists are untouched, a sweep still runs.
  const nv_http_reply_t senior = Start("snmp_community=s3cret-c&wmi_user=" + Enc("LAB\\ops") + "&wmi_password=p4ss-w", senior_);
  EXPECT_EQ("{\"ok\":true,\"packet_capture\":" + Capture() + "}", senior.body);
  EXPECT_EQ("", Stored("disc_scopes"));
  std::string community;
  ASSERT_EQ(0, SnmpV2cCommunityLoadGlobal(Db().Db(), &community));
  EXPECT_EQ("s3cret-c", community);
  UserCredential wmi;
  ASSERT_EQ(0, WmiCredentialLoadGlobal(Db().Db(), &wmi));
  EXPECT_EQ("LAB\\ops", wmi.user);
  EXPECT_EQ("p4ss-w", wmi.password);

  // A blank password keeps the stored one.
  Start("wmi_user=" + Enc("LAB\\other"), senior_);
  ASSERT_EQ(0, WmiCredentialLoadGlobal(Db().Db(), &wmi));
  EXPECT_EQ("LAB\\other", wmi.user);
  EXPECT_EQ("p4ss-w", wmi.password);
  // The stored account's certificate switch (set elsewhere; the form has no
  // box for it) stays through a save with and without a new password.
  wmi.tlsVerify = false;
  ASSERT_EQ(0, WmiCredentialSaveGlobal(Db().Db(), wmi));
  Start("wmi_user=" + Enc("LAB\\other"), senior_);
  Start("wmi_user=" + Enc("LAB\\other") + "&wmi_password=p4ss-w", senior_);
  ASSERT_EQ(0, WmiCredentialLoadGlobal(Db().Db(), &wmi));
  EXPECT_EQ("LAB\\other", wmi.user);
  EXPECT_EQ("p4ss-w", wmi.password);
  EXPECT_FALSE(wmi.tlsVerify);

  // A mid's scopes and methods are saved and the sweep runs; the
  // credentials are not stored, and the answer says so.
  const nv_http_reply_t mid = Start("scopes=127.0.0.1&methods=icmp&snmp_community=mine&wmi_user=x&wmi_password=y", mid_);
  EXPECT_EQ(0u, mid.body.rfind("{\"ok\":true,\"packet_capture\":" + Capture() + ",\"cred_not_saved\":\"requires_senior\",", 0)) << mid.body;
  EXPECT_EQ("127.0.0.1/32", Stored("disc_scopes"));
  ASSERT_EQ(0, SnmpV2cCommunityLoadGlobal(Db().Db(), &community));
  EXPECT_EQ("s3cret-c", community);

  // The options: lists as the probe holds them, whether secrets are set.
  for (const std::string& cookie : {mid_, senior_}) {
    const nv_http_reply_t o = Get("/api/discovery/options", cookie);
    EXPECT_EQ(200, o.status);
    EXPECT_TRUE(Has(o.body, "\"scopes\":[\"127.0.0.1/32\"],\"methods\":[\"icmp\"],\"has_snmp_community\":true,"
                            "\"default_community\":\"public\",\"wmi_user\":\"LAB\\\\other\",\"has_wmi_password\":true"))
        << o.body;
    EXPECT_FALSE(Has(o.body, "s3cret")) << o.body;
    EXPECT_FALSE(Has(o.body, "p4ss")) << o.body;
  }
  EXPECT_TRUE(Has(Get("/api/discovery/options", mid_).body, "\"may_store_credentials\":false"));
}

TEST_P(DiscoveryRunApi, AStartWhileASweepRunsKeepsTheOptionsAndTheLastRunRecord) {
  ASSERT_EQ(0, WriteLastDiscoveryRunStart(Db().Db(), 1234));
  gHold.store(true);
  ASSERT_TRUE(probe_->RequestSweep());
  // The sweep's own thread marks it running.
  for (int i = 0; i < 6000 && !DiscoveryProgressSnapshot().running; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(DiscoveryProgressSnapshot().running);
  const nv_http_reply_t r = Post("/api/discovery/start", senior_, "scopes=10.1.0.0/20&methods=snmp");
  EXPECT_EQ("{\"ok\":false,\"error\":\"sweep_running\"}", r.body);
  EXPECT_EQ("10.1.0.0/20", Stored("disc_scopes"));
  EXPECT_EQ(1234, LastDiscoveryRunStart(Db().Db()));
  EXPECT_EQ(1, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_audit_log WHERE action='discovery.run' AND "
                           "detail='saved the discovery options; a sweep was already running'"));
  // The status of the running sweep.
  const nv_http_reply_t st = Get("/api/discovery/status", mid_);
  EXPECT_EQ(0u, st.body.rfind("{\"running\":true,\"phase\":\"", 0)) << st.body;
  EXPECT_TRUE(Has(st.body, "\"packet_capture\":" + Capture() + "}")) << st.body;
  gHold.store(false);
  for (int i = 0; i < 6000 && DiscoveryProgressSnapshot().running; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // A record that was absent is put back as 0.
  Db().Run("DELETE FROM nrvn_s_appstate WHERE k='disc_last_run_start'");
  gHold.store(true);
  bool requested = false;
  for (int i = 0; i < 6000 && !(requested = probe_->RequestSweep()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(requested);
  EXPECT_EQ("{\"ok\":false,\"error\":\"sweep_running\"}", Post("/api/discovery/start", senior_, "methods=icmp").body);
  int64_t kept = -1;
  EXPECT_EQ(1, ReadLastDiscoveryRunStart(Db().Db(), &kept));
  EXPECT_EQ(0, kept);
  gHold.store(false);
}

TEST_P(DiscoveryRunApi, TheStatusSaysHowManyTheLastRunFilteredAndWhy) {
  DiscoveryProgressStart(1000);
  DiscoveryProgressFinish(255, 255, "254 loopback, 1 multicast or broadcast");
  std::string body = Get("/api/discovery/status", mid_).body;
  EXPECT_TRUE(Has(body, "\"last_found\":255,\"last_filtered\":255,\"last_filtered_why\":\"254 loopback, 1 "
                        "multicast or broadcast\","))
      << body;
  DiscoveryProgressStart(1000);
  DiscoveryProgressFinish(3);
  body = Get("/api/discovery/status", mid_).body;
  EXPECT_TRUE(Has(body, "\"last_found\":3,\"last_filtered\":0,\"last_filtered_why\":\"\",")) << body;
}

TEST_P(DiscoveryRunApi, TheLastRunRecordIsReadAndWritten) {
  int64_t v = -1;
  EXPECT_EQ(0, ReadLastDiscoveryRunStart(Db().Db(), &v));
  EXPECT_EQ(0, v);
  EXPECT_EQ(0, LastDiscoveryRunStart(Db().Db()));
  EXPECT_EQ(0, WriteLastDiscoveryRunStart(Db().Db(), 1700000000));
  EXPECT_EQ(0, WriteLastDiscoveryRunStart(Db().Db(), 1700000123));
  EXPECT_EQ(1, ReadLastDiscoveryRunStart(Db().Db(), &v));
  EXPECT_EQ(1700000123, v);
  EXPECT_EQ(-1, ReadLastDiscoveryRunStart(nullptr, &v));
  EXPECT_EQ(1, WriteLastDiscoveryRunStart(nullptr, 1));
  EXPECT_EQ(1, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_appstate WHERE k='disc_last_run_start'"));
}

TEST_P(DiscoveryRunApi, TheOptionsNameTheCommunityTheLocalProbeFallsBackOn) {
  // The probe of a site whose devices answer another community than public.
  discovery_.SetLocalProbe(nullptr);
  probe_->Stop();
  probe_.reset();
  Probe("site-ro\"x");
  AttachProbe();
  const nv_http_reply_t o = Get("/api/discovery/options", senior_);
  EXPECT_TRUE(Has(o.body, "\"has_snmp_community\":false,\"default_community\":\"site-ro\\\"x\",")) << o.body;

  discovery_.SetLocalProbe(nullptr);
  probe_->Stop();
  probe_.reset();
  Probe("");
  AttachProbe();
  EXPECT_TRUE(Has(Get("/api/discovery/options", senior_).body, "\"default_community\":\"public\",")) << "none set";
}

TEST_P(DiscoveryRunApi, WithoutAProbeEveryHandlerSaysSo) {
  discovery_.SetLocalProbe(nullptr);
  EXPECT_EQ(
      "{\"ok\":false,\"error\":\"no_probe\",\"message\":\"Discovery is not running on this server yet: try again in a "
      "minute.\"}",
      Post("/api/discovery/start", senior_, "scopes=10.0.0.1").body);
  EXPECT_EQ(
      "{\"ok\":false,\"error\":\"no_probe\",\"message\":\"Discovery is not running on this server yet: try again in a "
      "minute.\"}",
      Get("/api/discovery/options", senior_).body);
  EXPECT_EQ(
      "{\"ok\":false,\"error\":\"no_probe\",\"message\":\"Discovery is not running on this server yet: try again in a "
      "minute.\"}",
      Post("/api/vmware/enumerate", senior_, "did=5").body);
  discovery_.SetLocalProbe(probe_.get());
  EXPECT_EQ("{\"ok\":false,\"error\":\"bad_did\",\"message\":\"No device was named: the request has no device id.\"}",
            Post("/api/vmware/enumerate", senior_, "did=-3").body);
  EXPECT_EQ("{\"ok\":false,\"error\":\"bad_did\",\"message\":\"No device was named: the request has no device id.\"}",
            Post("/api/vmware/enumerate", senior_, "did=x").body);
}

NV_ENGINE_DIALECTS(DiscoveryRunApi);

}  // namespace
