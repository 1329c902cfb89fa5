// The resource library through its entry table with a scripted service
// manager and clock: Startup's checks, the single-instance right, the
// identity check, the online worker's waits, the offline worker, Terminate
// and the health checks (against listeners in a loopback namespace).
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "platform/files/data_home_folder.h"
#include "platform/process/console_stop_object.h"
#include "platform/process/shared_memory.h"
#include "service/control/cluster_node.h"
#include "tests/clusterres/scripted_host.h"

namespace nvtest {
namespace {

TEST(ClusterResStartup, VersionBoundsAndTypeName) {
  struct Case {
    uint32_t lowest, highest;
    const char* type;
    uint32_t expected;
  } cases[] = {
      {0x100, 0x100, "norvandclres", 0},    {0x101, 0x200, "norvandclres", 1306},
      {0x001, 0x0FF, "norvandclres", 1306}, {0x100, 0x100, "NORVANDCLRES", 0},
      {0x100, 0x100, "norvandclre", 5080},  {0x0FF, 0x101, "other", 5080},
  };
  for (const Case& c : cases) {
    const nv_resource_function_table_t* t = nullptr;
    EXPECT_EQ(c.expected, Startup(c.type, c.lowest, c.highest, RecordStatus, RecordLog, &t)) << c.type << c.lowest;
    if (c.expected == 0) {
      ASSERT_NE(nullptr, t);
      EXPECT_EQ(88u, t->TableSize);
      EXPECT_EQ(0x100u, t->Version);
      EXPECT_EQ(nullptr, t->V1Functions.Arbitrate);
      EXPECT_EQ(nullptr, t->V1Functions.ResourceTypeControl);
    }
  }
}

// The library links nothing of the service: its names of the shared
// objects are its own copies, which must stay the service's.
TEST(ClusterResHostNames, TheServicesNamesAreTheLibrarysDefaults) {
  ClusterResResetHost();
  EXPECT_EQ(kClusterSemaphoreName, ClusterResHost().semaphoreName);
  EXPECT_EQ(StatusMappingNameOf(FindDataHome(false).home), ClusterResHost().mappingName);
  // Its single-instance lock is the machine's: one resource of this type a node.
  EXPECT_EQ(RunFolderOf(""), ClusterResHost().runFolder);
}

using ClusterResOpen = ScriptedHostTest;

// The instance record of another instance, or its lock held by an action
// that runs: Open fails with 5010 and says why.
TEST_F(ClusterResOpen, ASecondInstanceIsRefused) {
  std::filesystem::create_directories(dir_ / "run");
  std::ofstream(dir_ / "run" / "norvandclres.instance") << "first\n";
  EXPECT_EQ(nullptr, OpenEntry("second"));
  EXPECT_EQ(5010u, ResourceLastError());
  EXPECT_TRUE(Logged("E A resource of this type is already running.\n"));
  EXPECT_TRUE(Logged("E Open: failed with error 5010.\n"));

  // The recorded instance itself opens; while it is open nothing else does.
  RESID first = OpenEntry("first");
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(0u, ResourceLastError());
  std::filesystem::remove(dir_ / "run" / "norvandclres.instance");
  EXPECT_EQ(nullptr, OpenEntry("second"));
  EXPECT_EQ(5010u, ResourceLastError());
  F().Close(first);
  RESID second = OpenEntry("second");
  EXPECT_NE(nullptr, second);
  F().Close(second);
  EXPECT_TRUE(Logged("I Close request for resource 'second'.\n"));
}

TEST_F(ClusterResOpen, AMissingParametersRecordFailsTheOpen) {
  EXPECT_EQ(nullptr, F().Open("nv", nullptr, nullptr));
  EXPECT_EQ(2u, ResourceLastError());
  EXPECT_TRUE(Logged("E Open: Unable to open Parameters key. Error: 2.\n"));
}

// Every entry point checks the id before it touches anything.
TEST_F(ClusterResOpen, ForeignIdsFailTheIdentityCheck) {
  alignas(16) static uintptr_t foreign[64] = {1};
  RESID id = foreign;
  char hex[16];
  snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(id)));
  F().Close(id);
  EXPECT_EQ(5007u, ResourceLastError());
  EXPECT_EQ(5007u, F().Online(id, nullptr));
  EXPECT_EQ(5007u, F().Offline(id));
  F().Terminate(id);
  EXPECT_EQ(0, F().LooksAlive(id));
  EXPECT_EQ(0, F().IsAlive(id));
  std::vector<std::string> expected;
  for (const char* n : {"Close resource", "Online", "Offline resource", "Terminate resource", "LooksAlive", "IsAlive"})
    expected.push_back(std::string("E ") + n + " sanity check failed! resid = " + hex + ".\n");
  EXPECT_EQ(expected, Log());

  // A null id returns at once, without a text.
  F().Close(nullptr);
  EXPECT_EQ(5007u, ResourceLastError());
  EXPECT_EQ(5007u, F().Online(nullptr, nullptr));
  EXPECT_EQ(5007u, F().Offline(nullptr));
  EXPECT_EQ(0, F().LooksAlive(nullptr));
  EXPECT_EQ(expected.size(), Log().size());
}

using ClusterResOnline = ScriptedHostTest;

// A service that never publishes its status mapping is online 15 s after
// it came up, by the injected clock; the start marks this node and records
// the instance.
TEST_F(ClusterResOnline, TheMappingWaitEndsAfterFifteenSeconds) {
  service_->startStates = {kServiceStartPending, kServiceStartPending, kServiceRunning};
  RESID id = OpenEntry();
  ASSERT_NE(nullptr, id);
  EXPECT_EQ(997u, F().Online(id, nullptr));
  EXPECT_EQ(static_cast<uint32_t>(kResourceOnline), FinalState());
  EXPECT_GE(clock_.load(), 15000);
  EXPECT_LT(clock_.load(), 17000);
  EXPECT_TRUE(NamedSemaphoreExists(ClusterResHost().semaphoreName.c_str()));
  EXPECT_EQ("nv\n", Slurp(dir_ / "run" / "norvandclres.instance"));
  EXPECT_TRUE(Logged("I The 'NorvaneMonitorService' service is now online.\n"));
  // The checkpoints count up across the start and the mapping wait.
  const std::vector<nv_resource_status_t> r = Reports();
  for (size_t i = 1; i + 1 < r.size(); ++i) EXPECT_EQ(r[i - 1].CheckPoint + 1, r[i].CheckPoint);
  F().Close(id);
}

TEST_F(ClusterResOnline, APublishedMappingEndsTheWaitAtOnce) {
  CSharedMemory m;
  std::string why;
  ASSERT_EQ(0, m.CreateReadWrite(ClusterResHost().mappingName.c_str(), 12, &why)) << why;
  const uint32_t words[3] = {12, 8443, 0};
  memcpy(m.Data(), words, sizeof words);
  RESID id = OpenEntry();
  EXPECT_EQ(997u, F().Online(id, nullptr));
  EXPECT_EQ(static_cast<uint32_t>(kResourceOnline), FinalState());
  EXPECT_LT(clock_.load(), 1000);
  F().Close(id);
  SharedMemoryUnlink(ClusterResHost().mappingName.c_str());
}

TEST_F(ClusterResOnline, AServiceThatStopsWhileStartingFailsTheResource) {
  service_->startStates = {kServiceStartPending, kServiceStopped};
  RESID id = OpenEntry();
  EXPECT_EQ(997u, F().Online(id, nullptr));
  EXPECT_EQ(static_cast<uint32_t>(kResourceFailed), FinalState());
  EXPECT_TRUE(Logged("E OnlineThread: Failed to start the 'NorvaneMonitorService' service. Error: 1077.\n"));
  EXPECT_TRUE(Logged("E OnlineThread: Error 1077 bringing resource online.\n"));
  F().Close(id);
}

// The driver's deadline: a non-zero answer of the status callback ends the
// wait for the start with the pending state.
TEST_F(ClusterResOnline, TheDriversStopRequestEndsTheStart) {
  service_->startStates = std::deque<int>(50, kServiceStartPending);
  Record().answer = 1;
  RESID id = OpenEntry();
  EXPECT_EQ(997u, F().Online(id, nullptr));
  for (int i = 0; i < 3000 && Reports().size() < 2; ++i) usleep(10000);
  F().Close(id);
  ASSERT_EQ(2u, Reports().size());
  EXPECT_EQ(static_cast<uint32_t>(kResourceOnlinePending), Reports().back().ResourceState);
}

using ClusterResOffline = ScriptedHostTest;

// A stop in a later process than the start finds the service by name.
TEST_F(ClusterResOffline, TheOfflineWorkerStopsTheServiceByName) {
  service_->state = kServiceRunning;
  NamedSemaphoreCreate(ClusterResHost().semaphoreName.c_str());
  std::filesystem::create_directories(dir_ / "run");
  std::ofstream(dir_ / "run" / "norvandclres.instance") << "nv\n";
  RESID id = OpenEntry();
  ASSERT_NE(nullptr, id);
  EXPECT_EQ(997u, F().Offline(id));
  EXPECT_EQ(static_cast<uint32_t>(kResourceOffline), FinalState());
  EXPECT_EQ(1, service_->stops);
  EXPECT_EQ(kServiceStopped, service_->state);
  EXPECT_FALSE(NamedSemaphoreExists(ClusterResHost().semaphoreName.c_str()));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "run" / "norvandclres.instance"));
  EXPECT_TRUE(Logged("I OfflineThread: The 'NorvaneMonitorService' service stopped.\n"));
  EXPECT_TRUE(Logged("I OfflineThread: Service is now offline.\n"));
  F().Close(id);
}

TEST_F(ClusterResOffline, AStoppedServiceIsOfflineAtOnce) {
  RESID id = OpenEntry();
  EXPECT_EQ(997u, F().Offline(id));
  EXPECT_EQ(static_cast<uint32_t>(kResourceOffline), FinalState());
  EXPECT_TRUE(Logged(
      "I OfflineThread: The 'NorvaneMonitorService' service died or is not active any more; status = 1062.\n"));
  F().Close(id);
}

// A service that ignores stops: 100 calls 300 ms apart, then the kill.
TEST_F(ClusterResOffline, TerminateGivesUpAfterAHundredCallsAndKills) {
  service_->state = kServiceRunning;
  service_->ignoresStop = true;
  RESID id = OpenEntry();
  F().Terminate(id);
  EXPECT_EQ(1, service_->stops);
  EXPECT_EQ(100, service_->stops + service_->queries - 2);  // and the two around the kill
  EXPECT_EQ(1, service_->kills);
  EXPECT_EQ(99 * 300, clock_.load());
  EXPECT_TRUE(Logged("E Terminate: Service did not stop; giving up.\n"));
  EXPECT_TRUE(Logged("I Terminate: Terminating processid 4242\n"));
  F().Close(id);
}

using ClusterResHealth = ScriptedHostTest;

TEST_F(ClusterResHealth, AFailedStatusQueryLooksAlive) {
  service_->state = kServiceStopped;
  RESID id = OpenEntry();
  EXPECT_EQ(0, F().LooksAlive(id));
  service_->queryFails = true;
  EXPECT_EQ(1, F().LooksAlive(id));
  // The thorough check then decides.
  EXPECT_EQ(0, F().IsAlive(id));
  EXPECT_TRUE(Logged("E CheckIsAlive: Verification of the 'NorvaneMonitorService' service failed. Error: 5.\n"));
  F().Close(id);
}

// A listener on 127.0.0.1 of the namespace; closed with the owner.
struct Listener {
  explicit Listener(uint16_t port) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 4) == 0;
  }
  ~Listener() { close(fd); }
  int fd;
  bool ok;
};

bool LoopbackUp() {
  if (unshare(CLONE_NEWNET) != 0) return false;
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq up{};
  strncpy(up.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(s, SIOCGIFFLAGS, &up) == 0;
  up.ifr_flags = static_cast<short>(up.ifr_flags | IFF_UP);
  ok = ok && ioctl(s, SIOCSIFFLAGS, &up) == 0;
  close(s);
  return ok;
}

// The port comes from the parameters, else the mapping, else 8443; port 0
// checks nothing; a closed port fails with its text.
TEST_F(ClusterResHealth, IsAliveProbesTheChosenPort) {
  struct Case {
    const char* what;
    bool hasParameter;
    uint32_t parameter;
    int mappingPort;  // -1: no mapping
    std::vector<uint16_t> listening;
    bool alive;
    uint32_t failedPort;
  } cases[] = {
      {"parameter over mapping", true, 9443, 8443, {9443}, true, 0},
      {"parameter, its port closed", true, 9443, 8443, {8443}, false, 9443},
      {"mapping without HTTPS", false, 0, 0, {}, true, 0},
      {"mapping port", false, 0, 8444, {8444}, true, 0},
      {"neither", false, 0, -1, {8443}, true, 0},
      {"neither, 8443 closed", false, 0, -1, {}, false, 8443},
  };
  service_->state = kServiceRunning;
  bool ran = false;
  std::thread t([&] {
    if (!LoopbackUp()) return;
    ran = true;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      Record().log.clear();
      SharedMemoryUnlink(ClusterResHost().mappingName.c_str());
      CSharedMemory m;
      if (c.mappingPort >= 0) {
        std::string why;
        ASSERT_EQ(0, m.CreateReadWrite(ClusterResHost().mappingName.c_str(), 12, &why)) << why;
        const uint32_t words[3] = {12, static_cast<uint32_t>(c.mappingPort), 0};
        memcpy(m.Data(), words, sizeof words);
      }
      std::vector<std::unique_ptr<Listener>> ls;
      for (uint16_t p : c.listening) {
        ls.push_back(std::make_unique<Listener>(p));
        ASSERT_TRUE(ls.back()->ok);
      }
      nv_resource_parameters_t p{c.hasParameter ? 1 : 0, c.parameter};
      RESID id = OpenEntry("nv", p);
      ASSERT_NE(nullptr, id);
      EXPECT_EQ(c.alive ? 1 : 0, F().IsAlive(id));
      if (!c.alive)
        EXPECT_TRUE(Logged("E CheckIsAlive: 'NorvaneMonitorService' is RUNNING but its HTTPS UI port " +
                           std::to_string(c.failedPort) +
                           " is not accepting connections; treating the resource as failed.\n"));
      else
        EXPECT_EQ(std::vector<std::string>{}, Log());
      F().Close(id);
      Record().log.clear();
    }
    SharedMemoryUnlink(ClusterResHost().mappingName.c_str());
  });
  t.join();
  if (!ran) GTEST_SKIP() << "network namespaces are not permitted here";
}

}  // namespace
}  // namespace nvtest
