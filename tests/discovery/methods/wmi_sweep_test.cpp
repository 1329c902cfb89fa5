// The WMI sweep over a scripted WMI client: what one host's three queries
// give, credentials only for other hosts, the reuse cache, the port check
// that keeps dead addresses out, and the cap, stop and deadline lines with
// workers blocked in a query. Port 135 is a listener in the test's own
// namespace (local targets) and in a peer namespace (a remote target).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "discovery/methods/agent_methods.h"
#include "discovery/methods/wmi_sweep.h"
#include "platform/wmi/scripted_wmi_server.h"
#include "service/log/log.h"
#include "tests/discovery/methods/infra_peer.h"
#include "tests/service/netns_fixture.h"
#include "tests/service/test_dirs.h"

namespace {

const char kSystem[] = "SELECT Name,Domain,Manufacturer,Model FROM Win32_ComputerSystem";
const char kOs[] = "SELECT Caption,Version FROM Win32_OperatingSystem";
const char kMac[] = "SELECT MACAddress FROM Win32_NetworkAdapterConfiguration WHERE IPEnabled=TRUE";

// A scripted server whose hosts behave by the last octet: .2x answer all,
// .3x answer the computer only, .4x fail every query, .5x (and 10.85.0.9) answer all, .6x block until
// released.
class CGateWmiClient : public wmiscript::CScriptedWmiServer {
 public:
  ~CGateWmiClient() override { Release(); }
  int32_t RunQuery(const WmiConnectTexts& target, const std::string& wql, std::vector<wmiscript::Object>* rows) override {
    const std::string host = target.host;
    const int octet = atoi(host.substr(host.rfind('.') + 1).c_str());
    {
      std::unique_lock<std::mutex> lock(mutex_);
      asked_.push_back(host + " " + wql + " as " + target.user + "/" + target.password);
      if (octet >= 60 && octet < 70) {
        ++blocked_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
        --blocked_;
        changed_.notify_all();
        return WMI_E_FAIL;
      }
    }
    if ((octet >= 40 && octet < 50) || ((octet >= 30 && octet < 40) && wql != kSystem))
      return static_cast<int32_t>(0x800706BAu);  // the RPC server is unavailable
    std::vector<std::pair<std::string, std::string>> row;
    if (wql == kSystem) {
      row = {{"Name", "HOST" + std::to_string(octet)}, {"Manufacturer", "Contoso"}};
      if (octet >= 50 || octet == 9) row.push_back({"Domain", "corp.test"});
      if (octet >= 20 && octet < 30) row.push_back({"Model", "Virtual Machine"});
    } else if (wql == kOs) {
      row = {{"Caption", "Microsoft Windows Server 2022 Standard"}, {"Version", "10.0.20348"}};
    } else if (wql == kMac) {
      char mac[18];
      snprintf(mac, sizeof mac, "00:15:5D:00:00:%02X", octet);
      row = {{"MACAddress", mac}};
    }
    if (!row.empty()) rows->push_back(wmiscript::TextObject(row));
    return WMI_S_OK;
  }
  bool WaitBlocked(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return blocked_ == n; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<std::string> Asked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }
  void ClearAsked() {
    std::lock_guard<std::mutex> lock(mutex_);
    asked_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int blocked_ = 0;
  bool released_ = false;
  std::vector<std::string> asked_;
};

int Listen135() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(135);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 128) != 0) {
    close(s);
    return -1;
  }
  return s;
}

const disc_host_t* Find(const std::vector<disc_host_t>& v, const std::string& address) {
  for (const disc_host_t& h : v)
    if (h.address == address) return &h;
  return nullptr;
}

bool WaitOut(int n) {
  for (int i = 0; i < 600; ++i) {
    if (WmiSweepWorkersOut() == n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace

TEST(WmiSweep, HostsAnswersCredentialsCacheAndDeadAddresses) {
  const std::filesystem::path dir = nvtest::TempDir("wmi-sweep");
  const std::string d = dir.string();
  std::string why;
  const bool ran = RunInPrivateNetns("", [&] {
    CInfraPeer link("nvw0", "nvw1", "10.85.0");
    ASSERT_TRUE(link.Up(&why)) << why;
    ASSERT_TRUE(link.StartThere("python3 -c \"import socket,time; s=socket.socket(); s.bind((chr(48)+chr(46)+chr(48)+"
                                "chr(46)+chr(48)+chr(46)+chr(48),135)); s.listen(64); time.sleep(600)\"",
                                d + "/listener.log"));
    ASSERT_TRUE(CPeerNetns::WaitFor("bash -c '(exec 3<>/dev/tcp/10.85.0.9/135)' 2>/dev/null"));
    const int listener = Listen135();
    ASSERT_GE(listener, 0);
    CGateWmiClient client;
    WmiSweepCache::Instance().ClearForTest();
    const std::set<std::string> monitored = {"10.85.0.9", "127.0.0.21"};
    CWmiMethod wmi("CORP\\svc-wmi", "pw-1", 1000, monitored, 1, nullptr, 0);
    std::vector<disc_host_t> out;
    const std::vector<std::string> targets = {"127.0.0.21", "127.0.0.31", "127.0.0.41", "10.85.0.9",
                                              "192.0.2.2", "::1", "host.example"};
    ASSERT_EQ(wmi.Discover(targets, &out), 3);
    EXPECT_EQ(wmi.Incomplete(), 0);
    EXPECT_EQ(wmi.StillRunning(), 0);
    const disc_host_t* full = Find(out, "127.0.0.21");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->method, "wmi");
    EXPECT_EQ(full->sys_name, "HOST21");
    EXPECT_EQ(full->vendor, "Contoso");
    EXPECT_EQ(full->model, "Virtual Machine / Microsoft Windows Server 2022 Standard");
    EXPECT_EQ(full->mac, "00:15:5D:00:00:15");
    const disc_host_t* partial = Find(out, "127.0.0.31");
    ASSERT_NE(partial, nullptr);
    EXPECT_EQ(partial->sys_name, "HOST31");
    EXPECT_EQ(partial->model, "");
    EXPECT_EQ(partial->mac, "");
    const disc_host_t* remote = Find(out, "10.85.0.9");
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(remote->sys_name, "HOST9.corp.test");
    EXPECT_EQ(remote->model, "Microsoft Windows Server 2022 Standard");
    for (const std::string& line : client.Asked()) {
      const bool local = line.rfind("127.", 0) == 0;
      EXPECT_EQ(line.find(" as /") != std::string::npos, local) << line;
      EXPECT_EQ(line.rfind("192.0.2.2", 0), std::string::npos) << "a dead address is never queried";
    }

    // Again: the two monitored hosts answered in full come from the cache
    // while their port still answers; the rest is asked again.
    client.ClearAsked();
    out.clear();
    ASSERT_EQ(wmi.Discover(targets, &out), 3);
    EXPECT_EQ(wmi.StillRunning(), 2);
    ASSERT_NE(Find(out, "10.85.0.9"), nullptr);
    EXPECT_EQ(Find(out, "10.85.0.9")->mac, "00:15:5D:00:00:09");
    for (const std::string& line : client.Asked()) {
      EXPECT_EQ(line.rfind("10.85.0.9 ", 0), std::string::npos) << line;
      EXPECT_EQ(line.rfind("127.0.0.21 ", 0), std::string::npos) << line;
    }
    // A cached host whose port no longer answers is left out.
    close(listener);
    out.clear();
    wmi.Discover({"127.0.0.21", "10.85.0.9"}, &out);
    EXPECT_EQ(Find(out, "127.0.0.21"), nullptr);
    EXPECT_NE(Find(out, "10.85.0.9"), nullptr);
    WmiSweepCache::Instance().ClearForTest();
  }, &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
  std::filesystem::remove_all(dir);
}

TEST(WmiSweep, ThePlatformsOwnClientSendsNothing) {
  CWmiMethod wmi("", "", 1000, {}, 0, nullptr, 0);
  std::vector<disc_host_t> out;
  EXPECT_EQ(wmi.Discover({"127.0.0.1"}, &out), 0);
  EXPECT_EQ(WmiSweepWorkersOut(), 0) << "no worker was started";
}

TEST(WmiSweep, CapStopAndDeadlineWithWorkersBlockedInAQuery) {
  const std::filesystem::path dir = nvtest::TempDir("wmi-cap");
  LogOpen((dir / "log.txt").c_str(), 0, 0);
  std::string why;
  const bool ran = RunInPrivateNetns("", [&] {
    const int listener = Listen135();
    ASSERT_GE(listener, 0);
    {
      CGateWmiClient client;
      std::atomic<int32_t> stop{0};
      std::vector<std::string> blockers;
      for (int i = 0; i < 64; ++i) blockers.push_back("127.0." + std::to_string(i) + ".60");
      // Three runs of 16 blocked workers, stopped: 48 out; then 2 more: 50.
      int out = 0;
      for (int run = 0; run < 4; ++run) {
        const int n = run < 3 ? 16 : 2;
        std::vector<std::string> targets(blockers.begin() + out, blockers.begin() + out + n);
        const int32_t value = stop.load();
        CWmiMethod wmi("", "", 1000, {}, 0, &stop, value);
        auto done = std::async(std::launch::async, [&] {
          std::vector<disc_host_t> found;
          return wmi.Discover(targets, &found);
        });
        ASSERT_TRUE(client.WaitBlocked(out + n));
        stop.fetch_add(1);
        EXPECT_EQ(done.get(), 0);
        EXPECT_EQ(wmi.Incomplete(), 1);
        out += n;
        EXPECT_EQ(WmiSweepWorkersOut(), out);
      }
      // Room for 14 of the 16 wanted.
      {
        std::vector<std::string> targets(blockers.begin() + 50, blockers.end());
        targets.insert(targets.end(), 26, "127.0.0.20");
        ASSERT_EQ(targets.size(), 40u);
        const int32_t value = stop.load();
        CWmiMethod wmi("", "", 1000, {}, 0, &stop, value);
        auto done = std::async(std::launch::async, [&] {
          std::vector<disc_host_t> found;
          return wmi.Discover(targets, &found);
        });
        ASSERT_TRUE(client.WaitBlocked(64));
        stop.fetch_add(1);
        done.get();
        EXPECT_EQ(WmiSweepWorkersOut(), 64);
      }
      // At the cap the sweep stands down at once.
      CWmiMethod full("", "", 1000, {}, 0, &stop, stop.load());
      std::vector<disc_host_t> found;
      EXPECT_EQ(full.Discover({"127.0.0.20", "127.0.0.21"}, &found), 0);
      EXPECT_EQ(full.Incomplete(), 1);
      client.Release();
      ASSERT_TRUE(WaitOut(0));
    }
    {
      // A worker still blocked when the deadline passes is abandoned.
      CGateWmiClient client;
      CWmiMethod wmi("", "", 1000, {}, 0, nullptr, 0);
      std::vector<disc_host_t> found;
      EXPECT_EQ(wmi.Discover({"127.0.0.61", "127.0.0.20"}, &found), 1);
      EXPECT_EQ(wmi.Incomplete(), 1);
      EXPECT_EQ(WmiSweepWorkersOut(), 1);
      client.Release();
      ASSERT_TRUE(WaitOut(0));
    }
    close(listener);
  }, &why);
  LogClose();
  const std::string log = nvtest::Slurp(dir / "log.txt");
  if (!ran) NV_SKIP_OR_FAIL(why);
  EXPECT_NE(log.find("[probe] wmi: sweep stopping; 16 worker(s) told to walk away from their connections, 0 of 16 "
                     "target(s) unprobed"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[probe] wmi: 50 worker(s) and connection helper(s) are still out; running 14 this time "
                     "(wanted 16)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[probe] wmi: arm stood down this sweep -- 64 worker(s) and connection helper(s) are still out "
                     "(cap 64); 2 target(s) unprobed"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[probe] wmi: deadline reached; 1 worker(s) abandoned, 0 of 2 target(s) unprobed"),
            std::string::npos)
      << log;
  std::filesystem::remove_all(dir);
}
