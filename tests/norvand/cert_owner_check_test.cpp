// The data home's file-owner test as the owner check of the web certificate
// stage, as the start-up installs it: a default certificate that root wrote
// is served again, one owned by another account is set aside and replaced.
#include <unistd.h>

#include <filesystem>

#include "service/datahome/data_home_prepare.h"
#include "tests/service/datahome/trust_test_support.h"
#include "web/cert/serve/cert_default.h"
#include "web/cert/serve/cert_stage.h"

using namespace trust_test;

namespace {

class CertOwnerCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_ / "home";
    MakeDir(home_, 0755);
  }
  void TearDown() override { InstallCertOwnerCheck(nullptr); }

  ScratchDir dir_;
  std::string home_;
};

TEST_F(CertOwnerCheckTest, DefaultCertificateOfAnotherAccountIsSetAsideAndReplaced) {
  REQUIRE_ROOT();
  InstallCertOwnerCheck(FileOwnerCheck);
  nv_web_cert_stage_t first;
  ASSERT_EQ(0, WebCertStage(nv_cert_settings_t(), "", -1, home_, &first));
  ASSERT_EQ(1, first.served.generated);
  const std::string def = DefaultCertPath(home_);

  nv_web_cert_stage_t again;  // root's own file is trusted
  ASSERT_EQ(0, WebCertStage(nv_cert_settings_t(), "", -1, home_, &again));
  EXPECT_EQ(0, again.served.generated);
  EXPECT_EQ("", again.served.movedAsidePath);

  ASSERT_EQ(0, ::chown(def.c_str(), kOtherUid, 0));
  nv_web_cert_stage_t foreign;
  ASSERT_EQ(0, WebCertStage(nv_cert_settings_t(), "", -1, home_, &foreign));
  EXPECT_EQ(1, foreign.served.generated);
  EXPECT_EQ(0u, foreign.served.movedAsidePath.rfind(def + ".untrusted-", 0)) << foreign.served.movedAsidePath;
  EXPECT_EQ(kOtherUid, OwnerOf(foreign.served.movedAsidePath));
  EXPECT_EQ(0u, OwnerOf(def));
  ASSERT_EQ(1u, foreign.lines.size());
  EXPECT_NE(std::string::npos, foreign.lines[0].find("was not written by this server (it is owned by uid 4242"))
      << foreign.lines[0];
}

}  // namespace
