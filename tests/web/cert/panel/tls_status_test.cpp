// The certificate panel's status texts and the install of an uploaded PEM:
// the old file is kept, nothing reaches the target before it was checked,
// no temporary file is left, and installs at the same time never share one.
#include "web/cert/panel/tls_status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "tests/web/cert/cert_fixture.h"
#include "service/datahome/safe_files.h"
#include "web/cert/serve/cert_default.h"
#include "web/cert/serve/cert_served_state.h"

namespace fs = std::filesystem;

namespace {

int64_t FixedNow() { return 1700000000; }

class TlsStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"old", "new"}) {
      fx_.MakeKey(std::string(name) + ".key", "ec256");
      CCertFixture::nv_mint_t m;
      m.keyFile = fx_.Path(std::string(name) + ".key");
      m.cn = std::string(name) + ".example";
      fx_.Mint(std::string(name) + ".crt", m);
      fx_.Cat(std::string(name) + ".pem", {std::string(name) + ".key", std::string(name) + ".crt"});
    }
    target_ = fx_.Path("web.pem");
  }
  void TearDown() override { SafeFilesSetClock(nullptr); }
  // Names in the fixture folder other than the fixture's own files.
  std::set<std::string> Leftovers() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(fx_.Dir())) {
      std::string n = e.path().filename().string();
      if (n.rfind("web.pem", 0) == 0) names.insert(n);
    }
    return names;
  }
  CCertFixture fx_;
  std::string target_;
};

TEST_F(TlsStatusTest, FixedAnswersWhenHttpsIsOffOrDidNotStart) {
  nv_served_cert_t s;
  EXPECT_EQ("{\"ok\":true,\"present\":false,\"note\":\"HTTPS is off in norvand.cnf (httpsport=0 with httpport set): "
            "the web UI is served over plain HTTP.\"}",
            TlsStatusJson(kServedHttpsOff, s, target_));
  s.refusalReason = "does not \"exist\"";
  EXPECT_EQ("{\"ok\":true,\"present\":false,\"note\":\"HTTPS did not start: no usable certificate (norvand.log says "
            "why). sslcertpath was refused: it does not \\\"exist\\\".\"}",
            TlsStatusJson(kServedHttpsFailed, s, target_));
  EXPECT_EQ("{\"ok\":true,\"present\":false}", TlsStatusJson(kServedServing, nv_served_cert_t(), target_));
}

TEST_F(TlsStatusTest, LoaderServingShowsItsRecordAndWhereUploadsGo) {
  nv_served_cert_t s;
  s.byLoader = 1;
  s.commonName = "store.example";
  s.notAfter = 1800000000;
  s.fingerprint = "aa:bb";
  s.source = "the Windows certificate store certificate My\\ab";
  s.defaultPath = "/d/certs/norvane-web.pem";
  EXPECT_EQ("/d/certs/norvane-web.pem", CertInstallTarget(kServedServing, s, "/other"));
  std::string json = TlsStatusJson(kServedServing, s, CertInstallTarget(kServedServing, s, ""));
  EXPECT_EQ(0u, json.rfind("{\"ok\":true,\"present\":true,\"cn\":\"store.example\",\"not_after\":1800000000,"
                           "\"fingerprint\":\"aa:bb\",\"path\":\"\",\"loader\":true,\"note\":\"Served from the Windows "
                           "certificate store certificate My\\\\ab (",
                           0))
      << json;
  EXPECT_NE(std::string::npos, json.find("written to /d/certs/norvane-web.pem and is served only after")) << json;
}

TEST_F(TlsStatusTest, InstallKeepsTheOldFileAndStatusShowsThePendingOne) {
  SafeFilesSetClock(FixedNow);
  fs::copy_file(fx_.Path("old.pem"), target_);
  nv_served_cert_t served;
  served.servedPath = target_;
  served.defaultPath = target_;
  ASSERT_EQ(0, CertFingerprintHex(target_, &served.commonName, &served.notAfter, &served.fingerprint));
  std::string before = TlsStatusJson(kServedServing, served, target_);
  EXPECT_EQ(std::string::npos, before.find("pending_restart")) << before;

  std::string kept, reason;
  ASSERT_EQ(0, InstallUploadedCert(target_, fx_.Read("new.pem"), &kept, &reason)) << reason;
  EXPECT_EQ(target_ + ".prev-1700000000", kept);
  EXPECT_EQ(fx_.Read("old.pem"), fx_.Read("web.pem.prev-1700000000"));
  EXPECT_EQ(fx_.Read("new.pem"), fx_.Read("web.pem"));
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, fs::status(kept).permissions());
  EXPECT_EQ((std::set<std::string>{"web.pem", "web.pem.prev-1700000000"}), Leftovers());

  std::string json = TlsStatusJson(kServedServing, served, target_);
  std::string newFp;
  ASSERT_EQ(0, CertFingerprintHex(target_, nullptr, nullptr, &newFp));
  EXPECT_NE(std::string::npos, json.find("\"cn\":\"old.example\"")) << json;
  EXPECT_NE(std::string::npos, json.find("\"fingerprint\":\"" + served.fingerprint + "\"")) << json;
  EXPECT_NE(std::string::npos, json.find("\"pending_restart\":true,\"pending_fingerprint\":\"" + newFp +
                                         "\",\"pending_cn\":\"new.example\",\"note\":\"A new certificate (issued to "
                                         "new.example, fingerprint " + newFp + ") is installed at " + target_))
      << json;
  EXPECT_EQ("certificate installed at " + target_ + " (the certificate it replaces is kept as " + kept +
                "); restart the Norvane service to serve it",
            InstallNote(kServedServing, served, target_, kept));

  // A second install in the same second keeps the first one's copy too.
  ASSERT_EQ(0, InstallUploadedCert(target_, fx_.Read("old.pem"), &kept, &reason)) << reason;
  EXPECT_EQ(target_ + ".prev-1700000000-1", kept);
}

TEST_F(TlsStatusTest, FirstInstallMakesNoCopyAndHttpsOffAsksForThePort) {
  std::string kept = "x", reason;
  ASSERT_EQ(0, InstallUploadedCert(target_, fx_.Read("new.pem"), &kept, &reason)) << reason;
  EXPECT_EQ("", kept);
  EXPECT_EQ((std::set<std::string>{"web.pem"}), Leftovers());
  EXPECT_EQ("certificate installed at " + target_ +
                "; HTTPS is off in norvand.cnf (httpsport=0) -- set httpsport and restart the Norvane service to serve "
                "it",
            InstallNote(kServedHttpsOff, nv_served_cert_t(), target_, ""));
}

TEST_F(TlsStatusTest, RefusedUploadLeavesTheTargetAndNoTemporaryFile) {
  fs::copy_file(fx_.Path("old.pem"), target_);
  std::string garbled = fx_.Read("new.pem") + "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  struct Case {
    std::string target, pem, reasonStart;
  } cases[] = {
      {target_, garbled,
       "the certificate was refused by OpenSSL: a certificate after the first one cannot be read (a truncated or "
       "garbled chain certificate?) ("},
      {target_, fx_.Read("new.crt"),
       "the certificate is not usable: no private key found in the PEM (key must be unencrypted) -- nothing was "
       "installed"},
      {target_, "", "empty upload"},
      {"", fx_.Read("new.pem"), "there is no place for the certificate (no path)"},
      {fx_.Path("absent/web.pem"), fx_.Read("new.pem"), "cannot write beside the current certificate ("},
  };
  for (const Case& c : cases) {
    std::string kept, reason;
    EXPECT_EQ(-1, InstallUploadedCert(c.target, c.pem, &kept, &reason));
    EXPECT_EQ(0u, reason.rfind(c.reasonStart, 0)) << reason;
    EXPECT_EQ(fx_.Read("old.pem"), fx_.Read("web.pem"));
    EXPECT_EQ((std::set<std::string>{"web.pem"}), Leftovers());
  }
}

TEST_F(TlsStatusTest, InstallsAtTheSameTimeNeverShareATemporaryFile) {
  fs::copy_file(fx_.Path("old.pem"), target_);
  const std::string uploads[2] = {fx_.Read("old.pem"), fx_.Read("new.pem")};
  constexpr int kThreads = 8;
  std::vector<std::string> kept(kThreads), reasons(kThreads);
  std::vector<int> results(kThreads, -2);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] { results[i] = InstallUploadedCert(target_, uploads[i % 2], &kept[i], &reasons[i]); });
  for (auto& t : threads) t.join();
  std::set<std::string> keptNames;
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(0, results[i]) << reasons[i];
    keptNames.insert(kept[i]);
  }
  EXPECT_EQ(static_cast<size_t>(kThreads), keptNames.size()) << "each install keeps its own copy";
  // Whole files only: the target and every kept copy is one of the uploads.
  for (const std::string& name : Leftovers()) {
    EXPECT_EQ(std::string::npos, name.find(".tmp")) << name;
    std::string text = fx_.Read(name);
    EXPECT_TRUE(text == uploads[0] || text == uploads[1]) << name;
  }
}

}  // namespace

TEST_F(TlsStatusTest, StatusFollowsACertificateFileReplacedOutsideTheConsole) {
  fs::copy_file(fx_.Path("old.pem"), target_);
  std::string first = TlsStatusJson(kServedServing, nv_served_cert_t(), target_);
  ASSERT_NE(std::string::npos, first.find("\"cn\":\"old.example\"")) << first;
  EXPECT_EQ(first, TlsStatusJson(kServedServing, nv_served_cert_t(), target_));  // from memory, unchanged

  // Written in place (no install): the facts follow the file's new version.
  fs::copy_file(fx_.Path("new.pem"), target_, fs::copy_options::overwrite_existing);
  fs::last_write_time(target_, fs::last_write_time(target_) + std::chrono::seconds(5));
  std::string newFp;
  ASSERT_EQ(0, CertFingerprintHex(target_, nullptr, nullptr, &newFp));
  std::string json = TlsStatusJson(kServedServing, nv_served_cert_t(), target_);
  EXPECT_NE(std::string::npos, json.find("\"cn\":\"new.example\"")) << json;
  EXPECT_NE(std::string::npos, json.find("\"fingerprint\":\"" + newFp + "\"")) << json;

  fs::remove(target_);
  EXPECT_EQ("{\"ok\":true,\"present\":false}", TlsStatusJson(kServedServing, nv_served_cert_t(), target_));
}

// The facts are kept in memory between answers; every way of replacing the
// file shows at the next answer, even when the time and size stay the same.
TEST_F(TlsStatusTest, StatusFollowsEveryWayTheFileIsReplaced) {
  struct Case {
    const char* name;
    void (*replace)(CCertFixture& fx, const std::string& target);
  } cases[] = {
      {"in place, old time kept",
       [](CCertFixture& fx, const std::string& target) {
         const auto when = fs::last_write_time(target);
         fs::copy_file(fx.Path("new.pem"), target, fs::copy_options::overwrite_existing);
         fs::last_write_time(target, when);
       }},
      {"renamed over",
       [](CCertFixture& fx, const std::string& target) {
         fs::copy_file(fx.Path("new.pem"), target + ".next");
         fs::rename(target + ".next", target);
       }},
      {"link turned to another file",
       [](CCertFixture& fx, const std::string& target) {
         fs::remove(target);
         fs::create_symlink(fx.Path("new.pem"), target);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(target_);
    if (std::string(c.name).rfind("link", 0) == 0) {
      fs::create_symlink(fx_.Path("old.pem"), target_);
    } else {
      fs::copy_file(fx_.Path("old.pem"), target_);
    }
    for (int i = 0; i < 2; ++i) {
      std::string json = TlsStatusJson(kServedServing, nv_served_cert_t(), target_);
      ASSERT_NE(std::string::npos, json.find("\"cn\":\"old.example\"")) << json;
    }
    c.replace(fx_, target_);
    std::string json = TlsStatusJson(kServedServing, nv_served_cert_t(), target_);
    EXPECT_NE(std::string::npos, json.find("\"cn\":\"new.example\"")) << json;
  }
}

// Answers on many threads read the kept facts at once; the replacement of
// the file on another thread shows in every answer begun after it, and no
// answer shows anything but the old or the new certificate.
TEST_F(TlsStatusTest, AnswersOnManyThreadsShowAReplacementFromTheFirstAnswerBegunAfterIt) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    fs::remove(target_);
    fs::copy_file(fx_.Path("old.pem"), target_);
    ASSERT_NE(std::string::npos, TlsStatusJson(kServedServing, nv_served_cert_t(), target_).find("old.example"));
    std::atomic<bool> replaced{false}, stop{false};
    std::atomic<int> answers{0}, stale{0}, wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
      readers.emplace_back([&] {
        while (!stop.load()) {
          const bool after = replaced.load();
          const std::string json = TlsStatusJson(kServedServing, nv_served_cert_t(), target_);
          const bool isNew = json.find("\"cn\":\"new.example\"") != std::string::npos;
          if (!isNew && json.find("\"cn\":\"old.example\"") == std::string::npos) ++wrong;
          if (after && !isNew) ++stale;
          ++answers;
        }
      });
    }
    while (answers.load() < 200) std::this_thread::yield();
    fs::copy_file(fx_.Path("new.pem"), target_ + ".next");
    fs::rename(target_ + ".next", target_);
    replaced.store(true);
    EXPECT_NE(std::string::npos, TlsStatusJson(kServedServing, nv_served_cert_t(), target_).find("new.example"));
    const int seen = answers.load();
    while (answers.load() < seen + 200) std::this_thread::yield();
    stop.store(true);
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(0, stale.load());
  }
}
