// The start-up check of norvand.cnf against real files, restore included.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "controlpanel/config_load.h"
#include "service/config/config.h"

namespace {

class ConfigCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/nv-panel-config-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    chmod(dir_.c_str(), 0755);
    path_ = dir_ + "/norvand.cnf";
    backup_ = path_ + ".bak";
  }
  void TearDown() override { (void)!system(("rm -rf '" + dir_ + "'").c_str()); }

  static void Write(const std::string& path, const std::string& text, mode_t mode = 0600) {
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  int Check(std::string* message) {
    CNVConfig config;
    config.path.Assign(path_.c_str(), int32_t(path_.size()));
    return LoadServiceConfigWithBackup(config, message);
  }
  // The check run by an account that is not root (uid 65534).
  int CheckAsOtherAccount(std::string* message) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
      std::string text;
      const int rc = Check(&text);
      (void)!write(fds[1], text.data(), text.size());
      _exit(rc + 10);
    }
    close(fds[1]);
    char buf[4096];
    message->clear();
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) message->append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 100) << "could not become uid 65534";
    return WEXITSTATUS(status) - 10;
  }

  std::string dir_, path_, backup_;
};

}  // namespace

TEST_F(ConfigCheck, AMissingFileIsRestoredFromItsBackupAndTheBackupsSettingsApply) {
  // norvand.cnf's lines end in 0x0F CR LF.
  Write(backup_, "[wwwinfo]\x0F\r\nhttpsport = 9443\x0F\r\nconsoleurl = https://panel.example/\x0F\r\n");
  std::string message;
  EXPECT_EQ(Check(&message), kConfigCheckRestored);
  EXPECT_EQ(message, path_ + " was missing: it was restored from " + backup_ + " (the backup is one save behind)");
  EXPECT_EQ(Read(path_), Read(backup_));
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(access((path_ + ".restore").c_str(), F_OK), 0);
  CNVConfig config;
  config.path.Assign(path_.c_str(), int32_t(path_.size()));
  ASSERT_EQ(config.Load(), 0);
  EXPECT_EQ(config.httpsport, 9443u);
  EXPECT_STREQ(config.consoleurl.CStr(), "https://panel.example/");
  EXPECT_STREQ(ConfigCheckAdvice(kConfigCheckRestored),
               ".\n\nCheck the settings (General Settings) before starting the service.");
}

TEST_F(ConfigCheck, AMissingFileWhoseBackupCannotBeCopiedLeavesNoPartialFile) {
  Write(backup_, "httpsport = 9443\n");
  // The restore's temporary name is taken by a folder, so the copy fails.
  ASSERT_EQ(mkdir((path_ + ".restore").c_str(), 0700), 0);
  std::string message;
  EXPECT_EQ(Check(&message), kConfigCheckNotRestored);
  EXPECT_EQ(message, path_ + " was missing and could not be restored from " + backup_);
  EXPECT_NE(access(path_.c_str(), F_OK), 0);
  EXPECT_STREQ(ConfigCheckAdvice(kConfigCheckNotRestored),
               ".\n\nThe control panel starts on the defaults; finish the Quick Start.");
}

TEST_F(ConfigCheck, APresentFileThisAccountCannotReadIsNeverReplaced) {
  struct Case {
    bool backup;
    std::string tail;
  } cases[] = {{true, " from " + backup_ + " -- check that this account can read it"},
               {false, " -- check that this account can read it"}};
  for (const Case& c : cases) {
    Write(path_, "httpsport = 7443\n", 0600);
    if (c.backup)
      Write(backup_, "httpsport = 9443\n", 0644);
    else
      unlink(backup_.c_str());
    std::string message;
    EXPECT_EQ(CheckAsOtherAccount(&message), kConfigCheckUnreadable);
    EXPECT_EQ(message, path_ + " exists but cannot be read (error 13: Permission denied): it was not replaced" + c.tail);
    EXPECT_EQ(Read(path_), "httpsport = 7443\n");
  }
  EXPECT_STREQ(ConfigCheckAdvice(kConfigCheckUnreadable),
               ".\n\nClose the control panel, make the file readable, and open it again: until then it shows the "
               "defaults, not the server's settings.");
}

TEST_F(ConfigCheck, NeitherFileNorBackupIsAFirstRunWithNothingToSay) {
  std::string message = "stale";
  EXPECT_EQ(Check(&message), kConfigCheckQuiet);
  EXPECT_EQ(message, "");
  EXPECT_STREQ(ConfigCheckAdvice(kConfigCheckQuiet), "");
  Write(path_, "httpsport = 7443\n");
  EXPECT_EQ(Check(&message), kConfigCheckQuiet);
}
