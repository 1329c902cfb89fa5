// Service status edits, the update rule, and the notify datagrams a status
// channel sends to a listening service manager.
#include "service/control/service_status.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <string>
#include <vector>

#include "service/control/control_handlers.h"
#include "service/control/status_notify.h"
#include "tests/service/test_dirs.h"

namespace {

nv_service_status_t State(uint32_t state, uint32_t checkPoint = 1, uint32_t hint = 7000) {
  nv_service_status_t s{};
  s.currentState = state;
  s.checkPoint = checkPoint;
  s.waitHint = hint;
  return s;
}

TEST(StatusEdits, AcceptOrRefuseByStateAndStopEvent) {
  const nv_pending_edit_t startHint{kServiceStartPending, 15000};
  const nv_pending_edit_t stopHint{kServiceStopPending, 3000};
  const nv_pending_edit_t badState{kServiceRunning, 1};
  struct Case {
    const char* what;
    StatusEditFn edit;
    const void* data;
    uint32_t state;
    bool stop;
    bool accepted;
  } cases[] = {
      {"stop pending from running", StatusStopPending, nullptr, kServiceRunning, false, true},
      {"stop pending twice", StatusStopPending, nullptr, kServiceStopPending, true, false},
      {"stop pending after stopped", StatusStopPending, nullptr, kServiceStopped, true, false},
      {"running from start pending", StatusRunning, nullptr, kServiceStartPending, false, true},
      {"running after a stop request", StatusRunning, nullptr, kServiceStartPending, true, false},
      {"running while stopping", StatusRunning, nullptr, kServiceStopPending, false, false},
      {"start progress", StatusPendingProgress, &startHint, kServiceStartPending, false, true},
      {"start progress after a stop request", StatusPendingProgress, &startHint, kServiceStartPending, true, false},
      {"start progress while stopping", StatusPendingProgress, &startHint, kServiceStopPending, false, false},
      {"stop progress while stopping", StatusPendingProgress, &stopHint, kServiceStopPending, true, true},
      {"stop progress after stopped", StatusPendingProgress, &stopHint, kServiceStopped, true, false},
      {"progress to a non-pending state", StatusPendingProgress, &badState, kServiceStartPending, false, false},
      {"stopped always", StatusStopped, nullptr, kServiceStopPending, true, true},
      {"start pending always", StatusStartPending, nullptr, kServiceStopped, true, true},
  };
  for (const Case& c : cases) {
    nv_service_status_t s = State(c.state);
    EXPECT_EQ(c.edit(s, c.stop, c.data), c.accepted) << c.what;
  }
}

TEST(StatusEdits, CheckpointGrowsOnlyWithinTheSameState) {
  nv_service_status_t s{};
  ASSERT_TRUE(StatusStartPending(s, false, nullptr));
  EXPECT_EQ(s.serviceType, kServiceOwnProcess);
  EXPECT_EQ(s.controlsAccepted, kAcceptStopShutdown);
  EXPECT_EQ(s.checkPoint, 1u);
  EXPECT_EQ(s.waitHint, 7000u);
  nv_pending_edit_t start{kServiceStartPending, 15000};
  ASSERT_TRUE(StatusPendingProgress(s, false, &start));
  EXPECT_EQ(s.checkPoint, 2u);
  EXPECT_EQ(s.waitHint, 15000u);
  nv_pending_edit_t stop{kServiceStopPending, 3000};
  ASSERT_TRUE(StatusPendingProgress(s, true, &stop));
  EXPECT_EQ(s.currentState, kServiceStopPending);
  EXPECT_EQ(s.checkPoint, 1u);
  ASSERT_TRUE(StatusPendingProgress(s, true, &stop));
  EXPECT_EQ(s.checkPoint, 2u);
}

TEST(StatusEdits, StoppedSetsOnlyTheGivenCodes) {
  nv_service_status_t s = State(kServiceStopPending);
  s.win32ExitCode = 7;
  s.serviceSpecificExitCode = 9;
  nv_stopped_edit_t onlyWin32{true, 4313, false, 0};
  ASSERT_TRUE(StatusStopped(s, true, &onlyWin32));
  EXPECT_EQ(s.win32ExitCode, 4313u);
  EXPECT_EQ(s.serviceSpecificExitCode, 9u);
  EXPECT_EQ(s.checkPoint, 0u);
  EXPECT_EQ(s.waitHint, 0u);
}

// A channel that records what it was given, to see what the update sends.
class CRecordingChannel : public IServiceStatusChannel {
 public:
  int Send(const nv_service_status_t& s) override {
    sent.push_back(s);
    return 0;
  }
  std::vector<nv_service_status_t> sent;
};

TEST(UpdateServiceStatus, RefusalStoresNothingAndSetsTheFlag) {
  CServiceControl control;
  CRecordingChannel channel;
  int refused = 7;
  EXPECT_EQ(control.Update(StatusStartPending, nullptr, &refused), 1) << "no channel: not sent";
  EXPECT_EQ(refused, 0);
  control.AttachChannel(&channel);
  control.StopEvent().Set();
  EXPECT_EQ(control.Update(StatusRunning, nullptr, &refused), 1);
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(control.Status().currentState, kServiceStartPending);
  EXPECT_TRUE(channel.sent.empty());
  EXPECT_EQ(control.Update(StatusStopPending, nullptr, &refused), 0);
  EXPECT_EQ(refused, 0);
  ASSERT_EQ(channel.sent.size(), 1u);
  EXPECT_EQ(channel.sent[0].currentState, kServiceStopPending);
}

// A fake service manager: a Unix datagram socket in a temp folder.
class CNotifyListener {
 public:
  explicit CNotifyListener(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un sa {};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
    EXPECT_EQ(bind(fd_, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa), 0);
  }
  ~CNotifyListener() { close(fd_); }
  // Every datagram already queued (sends are synchronous on a local socket).
  std::vector<std::string> Drain() {
    std::vector<std::string> out;
    char buf[1024];
    ssize_t n;
    while ((n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) >= 0) out.emplace_back(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

class NotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = nvtest::TempDir("notify");
    listener_ = std::make_unique<CNotifyListener>((dir_ / "notify").string());
    setenv("NOTIFY_SOCKET", (dir_ / "notify").c_str(), 1);
    std::string reason;
    ASSERT_EQ(channel_.Open(&reason), 0) << reason;
    control_.AttachChannel(&channel_);
  }
  void TearDown() override {
    unsetenv("NOTIFY_SOCKET");
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  std::unique_ptr<CNotifyListener> listener_;
  CNotifyStatusChannel channel_;
  CServiceControl control_;
};

TEST_F(NotifyTest, ALifeArrivesAsStatusReadyAndStoppingDatagramsInOrder) {
  nv_pending_edit_t stage{kServiceStartPending, 35000};
  nv_pending_edit_t step{kServiceStopPending, 3000};
  EXPECT_EQ(control_.Update(StatusStartPending, nullptr, nullptr), 0);
  EXPECT_EQ(control_.Update(StatusPendingProgress, &stage, nullptr), 0);
  EXPECT_EQ(control_.Update(StatusRunning, nullptr, nullptr), 0);
  ServiceCtrlHandler(control_, kControlStop);
  EXPECT_EQ(control_.Update(StatusPendingProgress, &step, nullptr), 0);
  nv_stopped_edit_t codes{true, 4313, false, 0};
  EXPECT_EQ(control_.Update(StatusStopped, &codes, nullptr), 0);
  const std::vector<std::string> expected = {
      "STATUS=starting (step 1)\nEXTEND_TIMEOUT_USEC=7000000\n",
      "STATUS=starting (step 2)\nEXTEND_TIMEOUT_USEC=35000000\n",
      "READY=1\nSTATUS=running\n",
      "STOPPING=1\nSTATUS=stopping (step 1)\nEXTEND_TIMEOUT_USEC=7000000\n",
      "STOPPING=1\nSTATUS=stopping (step 2)\nEXTEND_TIMEOUT_USEC=3000000\n",
      "STATUS=stopped (exit code 4313, service-specific exit code 0x00000000)\n",
  };
  EXPECT_EQ(listener_->Drain(), expected);
}

TEST_F(NotifyTest, AStopDuringStartRefusesLaterStartPendingReports) {
  control_.Update(StatusStartPending, nullptr, nullptr);
  ServiceCtrlHandler(control_, kControlShutdown);
  nv_pending_edit_t stage{kServiceStartPending, 15000};
  int refused = 0;
  EXPECT_EQ(control_.Update(StatusPendingProgress, &stage, &refused), 1);
  EXPECT_EQ(refused, 1);
  EXPECT_TRUE(control_.Update(StatusRunning, nullptr, &refused) == 1 && refused == 1);
  const nv_service_status_t s = control_.Status();
  EXPECT_EQ(s.currentState, kServiceStopPending);
  EXPECT_EQ(s.waitHint, 7000u);
  const std::vector<std::string> expected = {
      "STATUS=starting (step 1)\nEXTEND_TIMEOUT_USEC=7000000\n",
      "STOPPING=1\nSTATUS=stopping (step 1)\nEXTEND_TIMEOUT_USEC=7000000\n",
  };
  EXPECT_EQ(listener_->Drain(), expected);
}

TEST_F(NotifyTest, InterrogateResendsTheStoredStatus) {
  control_.Update(StatusStartPending, nullptr, nullptr);
  control_.Update(StatusRunning, nullptr, nullptr);
  listener_->Drain();
  ServiceCtrlHandler(control_, kControlInterrogate);
  ServiceCtrlHandler(control_, 200);  // any other control: nothing
  EXPECT_EQ(listener_->Drain(), std::vector<std::string>{"READY=1\nSTATUS=running\n"});
}

TEST(ConsoleCtrlHandler, SecondCtrlCAsksForTheDefaultEnd) {
  CServiceControl control;
  control.Update(StatusStartPending, nullptr, nullptr);
  EXPECT_TRUE(ConsoleCtrlHandler(control));
  EXPECT_TRUE(control.StopRequested());
  EXPECT_EQ(control.Status().currentState, kServiceStopPending);
  EXPECT_FALSE(ConsoleCtrlHandler(control));
}

TEST(CServiceNotifier, RefusesUnusableAddresses) {
  for (const char* addr : {"relative/path", "@", "/", ""}) {
    CServiceNotifier n;
    std::string reason;
    EXPECT_EQ(n.Open(addr, &reason), -1) << addr;
    EXPECT_FALSE(reason.empty());
  }
}

}  // namespace
