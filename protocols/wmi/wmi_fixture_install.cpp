// The test override's start-up step: the fixture file checked, read and
// installed as the process's WMI client.
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

#include "platform/files/file_owner_mode.h"
#include "platform/files/nofollow_files.h"
#include "platform/wmi/scripted_wmi_server.h"
#include "protocols/wmi/wmi_fixture.h"
#include "service/log/log.h"

namespace {

constexpr size_t kMaxFixtureBytes = 16 * 1024 * 1024;

// The scripted server with per-host connect delays.
class CFixtureWmiServer : public wmiscript::CScriptedWmiServer {
 public:
  std::map<std::string, int> connectDelays;
  int32_t ConnectServer(const WmiConnectTexts& texts, std::shared_ptr<IWmiServices>* services,
                        std::string* text) override {
    auto it = connectDelays.find(texts.host);
    if (it != connectDelays.end() && it->second > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(it->second));
    return CScriptedWmiServer::ConnectServer(texts, services, text);
  }
};

}  // namespace

bool InstallWmiFixtureFromEnvironment() {
  const char* path = getenv("NORVANE_WMI_FIXTURE");
  if (!path || !*path) return false;
  COwnedFd fd;
  nv_node_info_t info;
  if (FsOpenFileRead(path, &fd) != 0 || FsFstat(fd.Get(), &info) != 0 || !NodeIsRegular(info)) {
    LogPrintf("[wmi] scripted WMI server from %s not used: the file could not be opened\n", path);
    return false;
  }
  if (info.uid != FsEffectiveUid() || (NodePermissions(info) & 022) != 0) {
    LogPrintf("[wmi] scripted WMI server from %s refused: the file is not the service user's own\n", path);
    return false;
  }
  std::string json;
  char buf[65536];
  for (;;) {
    size_t got = 0;
    if (FsReadSome(fd.Get(), buf, sizeof buf, &got) != 0) {
      LogPrintf("[wmi] scripted WMI server from %s not used: the file could not be read\n", path);
      return false;
    }
    if (got == 0) break;
    json.append(buf, got);
    if (json.size() > kMaxFixtureBytes) {
      LogPrintf("[wmi] scripted WMI server from %s not used: the file is over 16 MB\n", path);
      return false;
    }
  }
  auto* server = new CFixtureWmiServer();  // installed for the rest of the process
  std::string error;
  if (!LoadWmiFixture(json, server, &server->connectDelays, &error)) {
    delete server;
    LogPrintf("[wmi] scripted WMI server from %s not used: %s\n", path, error.c_str());
    return false;
  }
  LogPrintf("[wmi] scripted WMI server from %s in use (test override)\n", path);
  return true;
}
