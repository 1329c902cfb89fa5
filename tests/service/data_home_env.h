// A throwaway machine layout for tests: a temporary folder standing in for
// /etc (NORVANE_ETC) and /var/lib (NORVANE_VARLIB), with the data-home
// resolution and the credential key reset around each test.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "service/datahome/data_home.h"
#include "service/config/sealed_value_key.h"

class DataHomeEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("nvcfg." + std::to_string(getpid()) + "." +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "etc");
    std::filesystem::create_directories(root_ / "varlib");
    chmod(root_.c_str(), 0755);
    setenv("NORVANE_ETC", (root_ / "etc").c_str(), 1);
    setenv("NORVANE_VARLIB", (root_ / "varlib").c_str(), 1);
    DataHomeResetForTest();
    CredentialKeyWipe();
    CredentialKeyInstallProvider(nullptr, nullptr);
  }
  void TearDown() override {
    DataHomeResetForTest();
    CredentialKeyWipe();
    CredentialKeyInstallProvider(nullptr, nullptr);
    unsetenv("NORVANE_ETC");
    unsetenv("NORVANE_VARLIB");
    std::filesystem::remove_all(root_);
  }

  std::string Root() const { return root_.string(); }
  std::string DefaultHome() const { return (root_ / "varlib" / "norvane" / "monitor").string(); }
  std::string ProbeHome() const { return (root_ / "varlib" / "norvaneprobe").string(); }
  std::string KeyFolder() const { return (root_ / "etc" / "norvane").string(); }

  // Writes a key file; legacy selects "<etc>/norvane/AppDataPath".
  void WriteKeyFile(bool legacy, const std::string& text, mode_t mode = 0644) {
    std::filesystem::path p = root_ / "etc" / "norvane";
    if (!legacy) p /= "monitor";
    std::filesystem::create_directories(p);
    p /= "AppDataPath";
    WriteFile(p.string(), text);
    chmod(p.c_str(), mode);
  }

  static void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void LoadTestKey(uint8_t fill) {
    uint8_t key[kCredentialKeyBytes];
    for (size_t i = 0; i < sizeof key; ++i) key[i] = static_cast<uint8_t>(fill + i);
    CredentialKeySet(key);
  }

  std::filesystem::path root_;
};
