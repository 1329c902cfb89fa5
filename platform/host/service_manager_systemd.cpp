// The systemd backend of the service manager: every call is systemctl with
// fixed words and the unit name; nothing from outside becomes an argument.
#include <string.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "platform/host/service_manager.h"
#include "platform/process/exit_codes.h"

namespace {

constexpr const char* kUnit = "NorvaneMonitorService.service";

class CSystemdServiceManager : public IServiceManager {
 public:
  CSystemdServiceManager(const nv_unit_place_t& place, const std::string& dataHome)
      : place_(place), dataHome_(dataHome) {}

  int Start(nv_service_error_t* error) override {
    std::map<std::string, std::string> p;
    if (!Show(&p, error)) return 1;
    if (p["LoadState"] == "not-found") return Fail(error, kServiceErrorDoesNotExist, "");
    if (StateOf(p) == kServiceRunning) return Fail(error, kServiceErrorAlreadyRunning, "");
    return Run({"start", "--no-block", kUnit}, error);
  }

  int Stop(nv_service_error_t* error) override {
    std::map<std::string, std::string> p;
    if (!Show(&p, error)) return 1;
    if (p["LoadState"] == "not-found") return Fail(error, kServiceErrorDoesNotExist, "");
    if (StateOf(p) == kServiceStopped) return Fail(error, kServiceErrorNotActive, "");
    return Run({"stop", "--no-block", kUnit}, error);
  }

  int Query(nv_service_state_t* state, nv_service_error_t* error) override {
    std::map<std::string, std::string> p;
    if (!Show(&p, error)) return 1;
    *state = nv_service_state_t();
    if (p["LoadState"] == "not-found") {
      state->installed = false;
      return 0;
    }
    state->state = StateOf(p);
    state->pid = static_cast<uint32_t>(strtoul(p["MainPID"].c_str(), nullptr, 10));
    if (state->state == kServiceStopped) ExitPair(p, state);
    return 0;
  }

  int StartType() override {
    std::map<std::string, std::string> p;
    nv_service_error_t ignored;
    if (!Show(&p, &ignored) || p["LoadState"] == "not-found") return -1;
    return StartTypeOf(p["UnitFileState"]);
  }

  int SetStartType(int type, nv_service_error_t* error) override {
    std::map<std::string, std::string> p;
    if (!Show(&p, error)) return 1;
    if (p["LoadState"] == "not-found") return Fail(error, kServiceErrorDoesNotExist, "");
    const int now = StartTypeOf(p["UnitFileState"]);
    if (now == type) return 0;
    if (now == kServiceDisabled && Run({"unmask", kUnit}, error) != 0) return 1;
    return Run({type == kServiceAutoStart ? "enable" : "disable", kUnit}, error);
  }

  int Kill(nv_service_error_t* error) override { return Run({"kill", "-s", "SIGKILL", kUnit}, error); }

 private:
  static int Fail(nv_service_error_t* error, uint32_t code, const std::string& text) {
    error->code = code;
    error->text = text;
    return 1;
  }

  // The exit pair of the last run: its record when the record was written
  // by that run (same status, not older than the run's start), else what
  // its status stands for.
  void ExitPair(std::map<std::string, std::string>& p, nv_service_state_t* state) const {
    const int code = atoi(p["ExecMainCode"].c_str());
    const int status = atoi(p["ExecMainStatus"].c_str());
    if (code == 2 || code == 3) {  // killed or dumped: the status is the signal
      const char* name = sigabbrev_np(status);
      state->exitSignal = name ? std::string("SIG") + name : "signal " + std::to_string(status);
      return;
    }
    if (code != 1 || status == 0) return;
    nv_last_exit_t rec;
    if (!dataHome_.empty() && ReadLastExitRecord(dataHome_.c_str(), &rec) == 0 && rec.status == status &&
        rec.writtenAt >= StartedAt(p["ExecMainStartTimestamp"])) {
      state->win32ExitCode = rec.win32;
      state->serviceSpecificExitCode = rec.specific;
      return;
    }
    if (!ExitPairFor(status, &state->win32ExitCode, &state->serviceSpecificExitCode)) {
      state->win32ExitCode = static_cast<uint32_t>(status);
      state->serviceSpecificExitCode = 0;
    }
  }

  // "Sat 2026-12-19 11:00:00 UTC" (local time unless UTC) in Unix seconds;
  // 0 when the unit never started.
  static int64_t StartedAt(const std::string& text) {
    struct tm tm {};
    char zone[16] = {};
    if (sscanf(text.c_str(), "%*s %d-%d-%d %d:%d:%d %15s", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
               &tm.tm_min, &tm.tm_sec, zone) < 6)
      return 0;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(strcmp(zone, "UTC") == 0 ? timegm(&tm) : mktime(&tm));
  }

  static int StateOf(std::map<std::string, std::string>& p) {
    const std::string& a = p["ActiveState"];
    if (a == "active" || a == "reloading") return kServiceRunning;
    if (a == "activating") return kServiceStartPending;
    if (a == "deactivating") return kServiceStopPending;
    if (a == "inactive" || a == "failed") return kServiceStopped;
    return -1;
  }

  static int StartTypeOf(const std::string& u) {
    if (u == "enabled" || u == "enabled-runtime") return kServiceAutoStart;
    if (u == "disabled" || u == "static" || u == "indirect") return kServiceDemandStart;
    if (u == "masked" || u == "masked-runtime") return kServiceDisabled;
    return -1;
  }

  // One systemctl call; 0, or 1 with its exit status and the first line of
  // its standard error.
  int Run(std::initializer_list<const char*> words, nv_service_error_t* error, std::string* out = nullptr) {
    std::vector<const char*> v(words);
    v.push_back(nullptr);
    std::string err;
    const int rc = RunSystemctl(place_, v.data(), out, &err);
    if (rc == 0) return 0;
    const size_t nl = err.find('\n');
    if (nl != std::string::npos) err.resize(nl);
    if (rc < 0) return Fail(error, 2, "systemctl could not be run");
    return Fail(error, static_cast<uint32_t>(rc), err.empty() ? "systemctl failed" : err);
  }

  bool Show(std::map<std::string, std::string>* p, nv_service_error_t* error) {
    std::string out;
    if (Run({"show", "-p",
             "LoadState,ActiveState,SubState,UnitFileState,ExecMainCode,ExecMainStatus,ExecMainStartTimestamp,MainPID",
             kUnit},
            error, &out) != 0)
      return false;
    size_t at = 0;
    while (at < out.size()) {
      size_t nl = out.find('\n', at);
      if (nl == std::string::npos) nl = out.size();
      const std::string line = out.substr(at, nl - at);
      const size_t eq = line.find('=');
      if (eq != std::string::npos) (*p)[line.substr(0, eq)] = line.substr(eq + 1);
      at = nl + 1;
    }
    if (p->find("LoadState") == p->end()) return Fail(error, 13, "systemctl show gave no unit state") == 0;
    return true;
  }

  nv_unit_place_t place_;
  std::string dataHome_;
};

}  // namespace

std::unique_ptr<IServiceManager> MakeSystemdServiceManager(const nv_unit_place_t& place, const std::string& dataHome) {
  return std::make_unique<CSystemdServiceManager>(place, dataHome);
}
