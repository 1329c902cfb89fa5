// The start-up certificate decision against real files: the default
// certificate generated, a broken or foreign one set aside and replaced, a
// configured certificate served, handed to the certificate loader or
// refused with the stop message.
#include "web/cert/serve/cert_stage.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/web/cert/cert_fixture.h"
#include "service/datahome/safe_files.h"
#include "web/cert/serve/cert_default.h"

namespace fs = std::filesystem;

namespace {

int64_t FixedNow() { return 1700000000; }

int OwnerIsSomeoneElse(const std::string&, std::string* owner) {
  *owner = "uid 4242";
  return 1;
}

class CertStageTest : public ::testing::Test {
 protected:
  void SetUp() override { home_ = fx_.Path("home"); fs::create_directory(home_); }
  void TearDown() override {
    SafeFilesSetClock(nullptr);
    InstallCertOwnerCheck(nullptr);
  }
  std::string Default() const { return DefaultCertPath(home_); }
  int Stage(const nv_cert_settings_t& s, const char* password = "") {
    return WebCertStage(s, password, -1, home_, &stage_);
  }
  std::string KeyAndCert(const std::string& name) {
    fx_.MakeKey(name + ".key", "ec256");
    CCertFixture::nv_mint_t m;
    m.keyFile = fx_.Path(name + ".key");
    m.cn = name + ".example";
    fx_.Mint(name + ".crt", m);
    return fx_.Cat(name + ".pem", {name + ".key", name + ".crt"});
  }

  CCertFixture fx_;
  std::string home_;
  nv_web_cert_stage_t stage_;
};

TEST_F(CertStageTest, NothingConfiguredGeneratesTheDefaultCertificate) {
  nv_cert_settings_t s;
  ASSERT_EQ(0, Stage(s));
  EXPECT_EQ(0, stage_.stop);
  EXPECT_EQ(0, stage_.loader);
  EXPECT_EQ(Default(), stage_.served.servedPath);
  EXPECT_EQ(1, stage_.served.generated);
  EXPECT_TRUE(fs::is_regular_file(Default()));
  EXPECT_EQ(fs::perms::owner_all, fs::status(DefaultCertFolder(home_)).permissions());
  // A second start serves the same file without generating.
  ASSERT_EQ(0, Stage(s));
  EXPECT_EQ(0, stage_.served.generated);
}

TEST_F(CertStageTest, BrokenDefaultIsSetAsideWithAFreeNameAndReplaced) {
  SafeFilesSetClock(FixedNow);
  fs::create_directory(DefaultCertFolder(home_));
  const std::string stamp = Default() + ".bad-1700000000";
  fx_.Write("home/certs/norvane-web.pem.bad-1700000000", "earlier");
  fx_.Write("home/certs/norvane-web.pem.bad-1700000000-1", "earlier");
  fx_.Write("home/certs/norvane-web.pem", "garbage, no PEM here");
  nv_cert_settings_t s;
  s.certPath = Default();  // the default named explicitly is still the default
  ASSERT_EQ(0, Stage(s));
  EXPECT_EQ(0, stage_.stop);
  EXPECT_EQ(stamp + "-2", stage_.served.movedAsidePath);
  EXPECT_EQ("garbage, no PEM here", fx_.Read("home/certs/norvane-web.pem.bad-1700000000-2"));
  EXPECT_EQ(1, stage_.served.generated);
  ASSERT_EQ(1u, stage_.lines.size());
  EXPECT_EQ("[web] WARNING: the certificate " + Default() +
                " is not usable: no private key found in the PEM (key must be unencrypted): moved aside to " + stamp +
                "-2 (kept) and a new self-signed certificate is generated in its place",
            stage_.lines[0]);
  std::string reason;
  EXPECT_EQ(1, CheckCertFile(Default(), &reason, nullptr, nullptr)) << reason;
}

TEST_F(CertStageTest, DefaultWrittenByAnotherAccountIsSetAsideAsUntrusted) {
  SafeFilesSetClock(FixedNow);
  fs::create_directory(DefaultCertFolder(home_));
  fs::copy_file(KeyAndCert("theirs"), Default());
  InstallCertOwnerCheck(OwnerIsSomeoneElse);
  ASSERT_EQ(0, Stage(nv_cert_settings_t()));
  EXPECT_EQ(Default() + ".untrusted-1700000000", stage_.served.movedAsidePath);
  ASSERT_EQ(1u, stage_.lines.size());
  EXPECT_NE(std::string::npos, stage_.lines[0].find("was not written by this server (uid 4242")) << stage_.lines[0];
  EXPECT_NE(std::string::npos, stage_.lines[0].find("(kept, never served)")) << stage_.lines[0];
  std::string cn;
  ASSERT_EQ(0, CertFingerprintHex(Default(), &cn, nullptr, nullptr));
  EXPECT_NE("theirs.example", cn);
}

TEST_F(CertStageTest, ConfiguredFilesAreServedRoutedOrRefused) {
  std::string good = KeyAndCert("good");
  fx_.Run("openssl pkcs8 -topk8 -in good.key -passout pass:pw -out good-enc.key");
  std::string encrypted = fx_.Cat("enc.pem", {"good-enc.key", "good.crt"});
  fx_.Write("garbled.pem", fx_.Read("good.pem") + "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  fx_.Run("openssl pkcs12 -export -in good.crt -inkey good.key -passout pass:pw -out good.pfx");
  fx_.Write("junk.bin", std::string("\x30\x82\x00\x01junk", 8));
  fs::create_directory(fx_.Path("made"));

  struct Case {
    const char* name;
    nv_cert_settings_t s;
    const char* password;
    int result, stop, loader;
    std::string served;
    std::string lineOrStop;  // start of the first line or of the stop message
  };
  auto files = [](std::string cert, std::string key = "") {
    nv_cert_settings_t s;
    s.certPath = std::move(cert);
    s.keyPath = std::move(key);
    return s;
  };
  const Case cases[] = {
      {"own PEM file", files(good), "", 0, 0, 0, good, ""},
      {"missing file in a folder is generated", files(fx_.Path("made/new.pem")), "", 0, 0, 0,
       fx_.Path("made/new.pem"), ""},
      {"certificate and key files go to the loader", files(fx_.Path("good.crt"), fx_.Path("good.key")), "", 0, 0, 1,
       fx_.Path("good.crt"), ""},
      {"a password goes to the loader", files(fx_.Path("good.pfx")), "pw", 0, 0, 1, fx_.Path("good.pfx"), ""},
      {"a container without the password is refused", files(fx_.Path("good.pfx")), "", -1, 1, 0, "",
       "[web] ERROR: HTTPS certificate setting sslcertpath (the certificate file " + fx_.Path("good.pfx") + ")"},
      {"a file that is no certificate is refused", files(fx_.Path("junk.bin")), "", -1, 1, 0, "",
       "[web] ERROR: HTTPS certificate setting sslcertpath ("},
      {"an encrypted key without a password is refused", files(encrypted), "", -1, 1, 0, "",
       "[web] ERROR: HTTPS certificate setting sslcertpath (the certificate file " + encrypted +
           ") cannot be used: it is not usable: no private key found in the PEM (key must be unencrypted) -- the "
           "service is stopping"},
      {"a garbled chain refused by the own reader is read by the loader", files(fx_.Path("garbled.pem")), "", 0, 0,
       1, fx_.Path("garbled.pem"),
       "[web] sslcertpath " + fx_.Path("garbled.pem") +
           " was refused by OpenSSL: a certificate after the first one cannot be read"},
      {"a missing folder is refused", files(fx_.Path("nowhere/x.pem")), "", -1, 1, 0, "",
       "[web] ERROR: HTTPS certificate setting sslcertpath (the certificate file " + fx_.Path("nowhere/x.pem") +
           ") cannot be used: it does not exist, and a certificate could not be generated there (is its folder "
           "missing or not writable?)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.result, Stage(c.s, c.password));
    EXPECT_EQ(c.stop, stage_.stop) << stage_.stopMessage;
    EXPECT_EQ(c.loader, stage_.loader);
    EXPECT_EQ(c.served, stage_.served.servedPath);
    if (c.stop) {
      EXPECT_EQ(0u, stage_.stopMessage.rfind(c.lineOrStop, 0)) << stage_.stopMessage;
    }
    if (c.loader) {
      EXPECT_EQ(95u, stage_.served.fingerprint.size());
    }
    if (!c.stop && !c.lineOrStop.empty()) {
      ASSERT_EQ(1u, stage_.lines.size());
      EXPECT_EQ(0u, stage_.lines[0].rfind(c.lineOrStop, 0)) << stage_.lines[0];
      EXPECT_NE(std::string::npos, stage_.lines[0].find("; the certificate loader reads it instead"));
    }
    EXPECT_FALSE(fs::exists(Default())) << "a configured certificate never falls back to the default";
  }
}

TEST_F(CertStageTest, StopMessageNamesEverySetting) {
  nv_cert_settings_t s;
  s.certPath = "/c.pem";
  s.keyPath = "/k.pem";
  EXPECT_EQ("sslcertpath, sslkeypath, sslpassword", CertSettingNames(s, 3));
  EXPECT_EQ(0u, CertSettingsStopMessage(s, 3, "").rfind("[web] ERROR: HTTPS certificate settings sslcertpath, "
                                                       "sslkeypath, sslpassword (the certificate file /c.pem, key "
                                                       "file /k.pem) cannot be used: no reason was reported -- ",
                                                       0));
  EXPECT_EQ("sslcertpath", CertSettingNames(nv_cert_settings_t(), 0));
  s.source = kCertSourceStore;
  EXPECT_EQ("sslcertsource = store, sslstorespec", CertSettingNames(s, 0));
}

TEST_F(CertStageTest, NoDataHomeMeansNoDefaultCertificate) {
  nv_served_cert_t served;
  EXPECT_EQ(-1, ResolveOwnPemCertificate("", "", &served));
  ASSERT_EQ(1u, served.lines.size());
  EXPECT_EQ("[web] the data home is not resolved, so there is no certificate folder -- HTTPS NOT started",
            served.lines[0]);
  EXPECT_EQ(0, served.refused);
}

}  // namespace
