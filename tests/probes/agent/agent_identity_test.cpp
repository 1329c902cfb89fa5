// The probe's identity files: private writes, the pair check that names the
// wrong file, the end of a renewal cut between its renames, and the
// certificate sink that stores a renewed certificate only for a request it
// sent.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "probes/agent/agent_identity.h"
#include "probes/agent/cert_sink.h"
#include "probes/agent/self_update.h"
#include "probes/agent/session/probe_shipper.h"
#include "probes/agent/spool/disk_spool.h"
#include "probes/link/probe_x509.h"
#include "service/buffer/string_buffer.h"
#include "tests/probes/link/test_pki.h"

namespace fs = std::filesystem;

namespace {

std::string Pem(X509* cert) {
  CStringBuffer b;
  X509ToPem(cert, &b);
  return std::string(b.Data(), b.Length());
}
std::string Pem(EVP_PKEY* key) {
  CStringBuffer b;
  PrivateKeyToPem(key, &b);
  return std::string(b.Data(), b.Length());
}
std::string Read(const std::string& path) {
  std::string s;
  ReadWholeFile(path, &s);
  return s;
}
void Write(const std::string& path, const std::string& text) {
  std::string why;
  ASSERT_EQ(0, WritePrivateFile(path, text, &why)) << why;
}
unsigned Mode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

class AgentIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = NewTempFolder();
    fs::create_directories(folder_ + "/pki");
    ASSERT_TRUE(pki_.Make(folder_ + "/pki", "Test CA", "probe-guid"));
    // A second pair of the same CA: the "renewed" identity.
    fresh_ = EcKeyForCurveName("P-256");
    X509_REQ* request = BuildCsr(fresh_, "probe-guid");
    freshCert_ = IssueCertFromCsr(pki_.ca, request, pki_.caKey, 365, 0, nullptr, nullptr);
    X509_REQ_free(request);
    ASSERT_TRUE(fresh_ && freshCert_);
  }
  void TearDown() override {
    X509_free(freshCert_);
    EVP_PKEY_free(fresh_);
    fs::remove_all(folder_);
  }
  std::string P(const char* name) const { return folder_ + "/" + name; }
  void WriteOld() {
    Write(P("probe_client.pem"), Pem(pki_.client));
    Write(P("probe_client.key"), Pem(pki_.clientKey));
  }

  std::string folder_;
  TestPki pki_;
  EVP_PKEY* fresh_ = nullptr;
  X509* freshCert_ = nullptr;
};

TEST_F(AgentIdentity, FilesAreWrittenPrivateAndReplacedWhole) {
  Write(P("a"), "first, longer text");
  Write(P("a"), "second");
  EXPECT_EQ("second", Read(P("a")));
  EXPECT_EQ(0600u, Mode(P("a")));
  EXPECT_FALSE(fs::exists(P("a.tmp")));
  std::string why;
  EXPECT_EQ(1, WritePrivateFile(folder_ + "/missing/a", "x", &why));
  EXPECT_NE(std::string::npos, why.find("could not be created")) << why;
}

TEST_F(AgentIdentity, ThePairCheckSaysWhichFileIsWrong) {
  struct Case {
    std::string cert, key, why;
  } cases[] = {
      {Pem(pki_.client), Pem(pki_.clientKey), ""},
      {Pem(pki_.client), Pem(fresh_), "probe_client.key is not the key of probe_client.pem"},
      {"not a pem", Pem(pki_.clientKey), "probe_client.pem is not a PEM certificate"},
      {Pem(pki_.client), "not a key", "probe_client.key is not a PEM private key"},
  };
  for (const Case& c : cases) {
    Write(P("probe_client.pem"), c.cert);
    Write(P("probe_client.key"), c.key);
    CProbeIdentity identity;
    std::string why;
    EXPECT_EQ(c.why.empty() ? 0 : 1, LoadClientPair(folder_, kClientCertFile, kClientKeyFile, &identity, &why));
    EXPECT_EQ(c.why, why);
    EXPECT_EQ(c.why.empty(), identity.Complete());
  }
  Write(P("probe_guid.txt"), "abc-def\r\n");
  std::string guid;
  ASSERT_TRUE(ReadProbeGuid(folder_, &guid));
  EXPECT_EQ("abc-def", guid);
}

TEST_F(AgentIdentity, ARenewalCutBetweenItsRenamesIsFinished) {
  // Cut after the key's rename: the new key with the old certificate.
  Write(P("probe_client.pem"), Pem(pki_.client));
  Write(P("probe_client.key"), Pem(fresh_));
  Write(P("probe_client.pem.new"), Pem(freshCert_));
  std::string line;
  EXPECT_TRUE(FinishInterruptedRenewal(folder_, &line));
  EXPECT_NE(std::string::npos, line.find("was finished")) << line;
  CProbeIdentity identity;
  std::string why;
  EXPECT_EQ(0, LoadClientPair(folder_, kClientCertFile, kClientKeyFile, &identity, &why)) << why;
  EXPECT_EQ(0, X509_cmp(freshCert_, identity.Cert()));

  // Cut before both renames: both .new files match and are moved.
  WriteOld();
  Write(P("probe_client.pem.new"), Pem(freshCert_));
  Write(P("probe_client.key.new"), Pem(fresh_));
  EXPECT_TRUE(FinishInterruptedRenewal(folder_, &line));
  EXPECT_EQ(0, LoadClientPair(folder_, kClientCertFile, kClientKeyFile, &identity, &why)) << why;
  EXPECT_EQ(0, X509_cmp(freshCert_, identity.Cert()));
  EXPECT_FALSE(fs::exists(P("probe_client.key.new")));

  // Leftovers that do not match are deleted and the identity stays.
  WriteOld();
  Write(P("probe_client.pem.new"), Pem(freshCert_));
  Write(P("probe_client.key.new"), Pem(pki_.clientKey));
  EXPECT_FALSE(FinishInterruptedRenewal(folder_, &line));
  EXPECT_FALSE(fs::exists(P("probe_client.pem.new")));
  EXPECT_EQ(0, LoadClientPair(folder_, kClientCertFile, kClientKeyFile, &identity, &why)) << why;
  EXPECT_EQ(0, X509_cmp(pki_.client, identity.Cert()));
  EXPECT_FALSE(FinishInterruptedRenewal(folder_, &line));
  EXPECT_TRUE(line.empty());
}

class CertSink : public AgentIdentity {
 protected:
  void SetUp() override {
    AgentIdentity::SetUp();
    spool_ = std::make_unique<CDiskSpool>(folder_ + "/spool", 0);
    shipper_ = std::make_unique<CProbeShipper>(spool_.get(), 1);
    WriteOld();
    Write(P("ca.pem"), "the ca as it was");
  }
  std::string Der(X509* cert) {
    CStringBuffer b;
    X509ToDer(cert, &b);
    return std::string(b.Data(), b.Length());
  }
  std::unique_ptr<CDiskSpool> spool_;
  std::unique_ptr<CProbeShipper> shipper_;
};

TEST_F(CertSink, ARenewalWithoutAPendingKeyChangesNoFile) {
  SAgentCertSink sink(folder_, shipper_.get());
  const std::string der = Der(freshCert_);
  const std::string before = Read(P("probe_client.pem"));
  sink.OnCertificateRenewed(reinterpret_cast<const uint8_t*>(der.data()), der.size(), nullptr, 0);
  EXPECT_EQ(before, Read(P("probe_client.pem")));
  EXPECT_FALSE(sink.renewed.load());
  // Not a certificate: nothing either.
  sink.pendingKeyPem = Pem(fresh_);
  sink.OnCertificateRenewed(reinterpret_cast<const uint8_t*>("junk"), 4, nullptr, 0);
  EXPECT_EQ(before, Read(P("probe_client.pem")));
  EXPECT_FALSE(sink.renewed.load());
}

TEST_F(CertSink, ARenewedCertificateOfAnotherKeyKeepsTheOldIdentity) {
  SAgentCertSink sink(folder_, shipper_.get());
  sink.pendingKeyPem = Pem(pki_.gatewayKey);
  const std::string der = Der(freshCert_);
  sink.OnCertificateRenewed(reinterpret_cast<const uint8_t*>(der.data()), der.size(), nullptr, 0);
  EXPECT_FALSE(sink.renewed.load());
  CProbeIdentity identity;
  std::string why;
  EXPECT_EQ(0, LoadClientPair(folder_, kClientCertFile, kClientKeyFile, &identity, &why)) << why;
  EXPECT_EQ(0, X509_cmp(pki_.client, identity.Cert()));
  EXPECT_FALSE(fs::exists(P("probe_client.pem.new")));
  EXPECT_FALSE(fs::exists(P("probe_client.key.new")));
}

TEST_F(CertSink, ARenewalStoresBothFilesAndTheChainsCa) {
  struct Case {
    bool chain;
  } cases[] = {{false}, {true}};
  for (const Case& c : cases) {
    WriteOld();
    Write(P("ca.pem"), "the ca as it was");
    SAgentCertSink sink(folder_, shipper_.get());
    sink.pendingKeyPem = Pem(fresh_);
    const std::string der = Der(freshCert_), ca = Der(pki_.ca);
    sink.OnCertificateRenewed(reinterpret_cast<const uint8_t*>(der.data()), der.size(),
                              c.chain ? reinterpret_cast<const uint8_t*>(ca.data()) : nullptr,
                              c.chain ? ca.size() : 0);
    EXPECT_TRUE(sink.renewed.load());
    EXPECT_TRUE(sink.pendingKeyPem.empty());
    CProbeIdentity identity;
    std::string why;
    EXPECT_EQ(0, LoadClientPair(folder_, kClientCertFile, kClientKeyFile, &identity, &why)) << why;
    EXPECT_EQ(0, X509_cmp(freshCert_, identity.Cert()));
    EXPECT_EQ(0600u, Mode(P("probe_client.key")));
    EXPECT_EQ(c.chain ? Pem(pki_.ca) : std::string("the ca as it was"), Read(P("ca.pem")));
  }
}

TEST_F(CertSink, ARequestIsPreparedOnlyUnderThirtyDays) {
  std::string csr, key;
  EXPECT_FALSE(PrepareRenewal(freshCert_, "probe-guid", &csr, &key));  // a year-long certificate
  EXPECT_TRUE(csr.empty() && key.empty());
  X509_REQ* request = BuildCsr(fresh_, "probe-guid");
  for (int days : {29, 30, 31}) {
    X509* cert = IssueCertFromCsr(pki_.ca, request, pki_.caKey, days, 0, nullptr, nullptr);
    ASSERT_TRUE(cert);
    // An hour short of the whole days: a part day counts a day less.
    X509_gmtime_adj(X509_getm_notAfter(cert), static_cast<long>(days) * 86400 - 3600);
    EXPECT_EQ(days - 1, CertificateDaysLeft(cert));
    EXPECT_EQ(days - 1 < 30, PrepareRenewal(cert, "probe-guid", &csr, &key)) << days;
    if (days - 1 < 30) {
      X509_REQ* parsed = X509ReqFromDer(csr.data(), static_cast<long>(csr.size()));
      ASSERT_TRUE(parsed);
      X509_REQ_free(parsed);
      EXPECT_NE(std::string::npos, key.find("PRIVATE KEY"));
    }
    X509_free(cert);
  }
  X509_REQ_free(request);
  EXPECT_EQ(-1, CertificateDaysLeft(nullptr));
}

TEST(SelfUpdate, OnlyAnElfProgramOfThisMachineIsSwappedIn) {
  const std::string folder = NewTempFolder();
  std::ofstream(folder + "/text") << "#!/bin/sh\necho hi\n";
  EXPECT_FALSE(IsNativeExecutable(folder + "/text"));
  EXPECT_FALSE(IsNativeExecutable(folder + "/missing"));
  EXPECT_TRUE(IsNativeExecutable("/proc/self/exe"));
  EXPECT_EQ(1, ApplyStagedUpdate(folder + "/text"));  // refused: nothing moved
  EXPECT_TRUE(fs::exists("/proc/self/exe"));
  fs::remove_all(folder);
}

}  // namespace
