// The agent's start when it cannot run: no configuration, a data folder
// path too long, no ca.pem, an empty guid, a key of another certificate.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "probes/agent/agent_identity.h"
#include "probes/agent/probe_agent.h"
#include "probes/link/probe_x509.h"
#include "service/buffer/string_buffer.h"
#include "service/config/config.h"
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

class AgentStart : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = NewTempFolder();
    setenv("NORVANE_VARLIB", root_.c_str(), 1);
    data_ = root_ + "/norvaneprobe";
    fs::create_directories(root_ + "/pki");
    ASSERT_TRUE(pki_.Make(root_ + "/pki", "Test CA", "probe-guid"));
  }
  void TearDown() override {
    unsetenv("NORVANE_VARLIB");
    fs::remove_all(root_);
  }
  void Write(const char* name, const std::string& text) {
    fs::create_directories(data_);
    std::string why;
    ASSERT_EQ(0, WritePrivateFile(data_ + "/" + name, text, &why)) << why;
  }
  // The result and what the agent printed.
  int Run(std::string* out) {
    CNVConfig config;
    volatile int32_t stop = 0, end = 0;
    testing::internal::CaptureStdout();
    const int rc = nv_probe_agent_run(&config, &stop, &end);
    *out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(0, end);
    return rc;
  }
  std::string root_, data_;
  TestPki pki_;
};

TEST_F(AgentStart, EndsWithOneAndItsLineWhenItCannotRun) {
  volatile int32_t stop = 0;
  EXPECT_EQ(1, nv_probe_agent_run(nullptr, &stop, nullptr));
  CNVConfig config;
  EXPECT_EQ(1, nv_probe_agent_run(&config, nullptr, nullptr));

  std::string out;
  Write("probe_client.pem", Pem(pki_.client));
  Write("probe_client.key", Pem(pki_.clientKey));
  Write("probe_guid.txt", "probe-guid\r\n");
  EXPECT_EQ(1, Run(&out));
  EXPECT_NE(std::string::npos, out.find("[agent] ca.pem not found in " + data_ +
                                        " -- copy it from the probe package, then restart the service"))
      << out;
  Write("ca.pem", "not a certificate");
  EXPECT_EQ(1, Run(&out));
  EXPECT_NE(std::string::npos, out.find("[agent] ca.pem did not parse")) << out;
  Write("ca.pem", Pem(pki_.ca));
  Write("probe_guid.txt", "\r\n");
  EXPECT_EQ(1, Run(&out));
  EXPECT_NE(std::string::npos, out.find("[agent] probe identity did not load (probe_guid.txt is empty)")) << out;
  Write("probe_guid.txt", "probe-guid");
  Write("probe_client.key", Pem(pki_.gatewayKey));
  EXPECT_EQ(1, Run(&out));
  EXPECT_NE(std::string::npos,
            out.find("[agent] probe identity did not load: probe_client.key is not the key of probe_client.pem"))
      << out;
  EXPECT_EQ(0700u, static_cast<unsigned>(fs::status(data_).permissions()));
}

TEST_F(AgentStart, ADataFolderPathOver390CharactersFailsTheStart) {
  const std::string deep = root_ + "/" + std::string(200, 'a') + "/" + std::string(200, 'b');
  setenv("NORVANE_VARLIB", deep.c_str(), 1);
  std::string out;
  EXPECT_EQ(1, Run(&out));
  EXPECT_NE(std::string::npos, out.find("[agent] the probe's data folder is longer than 390 characters")) << out;
}

}  // namespace
