// The status mapping as another process sees it, and cluster node detection.
#include "service/control/live_status.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/process/shared_memory.h"
#include "service/control/cluster_node.h"

namespace {

std::string TestName(const char* tag) { return std::string("/nvtest_") + tag + "_" + std::to_string(getpid()); }

// Reads the section in a forked child; the child's exit status says whether
// it saw exactly {12, port, 0}.
bool OtherProcessReads(const std::string& name, uint32_t port) {
  pid_t pid = fork();
  if (pid == 0) {
    uint32_t w[3] = {};
    if (!ReadLiveStatus(name.c_str(), w)) _exit(2);
    _exit(w[0] == 12 && w[1] == port && w[2] == 0 ? 0 : 1);
  }
  int st = 0;
  return pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

TEST(PublishLiveStatus, AnotherProcessReadsSizePortAndZero) {
  const std::string name = TestName("status");
  ASSERT_TRUE(PublishLiveStatusAt(name.c_str(), 8443));
  EXPECT_TRUE(OtherProcessReads(name, 8443));
  // The certificate failed after publishing: the port is taken back.
  ASSERT_TRUE(PublishLiveStatusAt(name.c_str(), 0));
  EXPECT_TRUE(OtherProcessReads(name, 0));
  SharedMemoryUnlink(name.c_str());
}

TEST(PublishLiveStatus, WithdrawnSectionIsGoneUntilTheNextPublish) {
  const std::string name = TestName("withdrawn");
  ASSERT_TRUE(PublishLiveStatusAt(name.c_str(), 8443));
  WithdrawLiveStatus();
  uint32_t w[3];
  EXPECT_FALSE(ReadLiveStatus(name.c_str(), w)) << "a stopped service still reads as running";
  // The run may publish again (a new view, a new section).
  ASSERT_TRUE(PublishLiveStatusAt(name.c_str(), 443));
  EXPECT_TRUE(OtherProcessReads(name, 443));
  WithdrawLiveStatus();
  EXPECT_FALSE(ReadLiveStatus(name.c_str(), w));
}

TEST(PublishLiveStatus, ReaderOfAMissingSectionFails) {
  uint32_t w[3];
  EXPECT_FALSE(ReadLiveStatus(TestName("absent").c_str(), w));
}

TEST(DetectClusterNode, ResourceSemaphoreMeansClusterResourceElseStandalone) {
  const std::string name = TestName("cluster");
  EXPECT_EQ(DetectClusterNode(name.c_str()), 0);
  sem_t* s = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 0);
  ASSERT_NE(s, SEM_FAILED);
  EXPECT_EQ(DetectClusterNode(name.c_str()), 2);
  sem_close(s);
  sem_unlink(name.c_str());
}

}  // namespace
