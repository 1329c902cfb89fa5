// norvandclres, the OCF resource agent through which Pacemaker runs the
// monitoring service on one node: it loads libnorvandclres.so from its own
// folder and drives its entry table for each action (Startup, Open, the
// action's entry points, the worker's final report, Close), answering with
// the OCF exit codes. The library's log texts go to standard error (the
// cluster's executor keeps them) and to syslog. Before a start, and at each
// monitor of a running service, it checks that the data home lies on the
// cluster's shared file system and takes writes (data_home_check.h); a
// refusal's remedy is the action's exit reason, its whole sentence goes to
// syslog.
#include <dlfcn.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "clusterres/ocf/data_home_check.h"
#include "clusterres/ocf/insertion_text.h"
#include "clusterres/resource_api.h"
#include "platform/host/service_manager.h"
#include "platform/process/program_path.h"

namespace {

constexpr int kOcfSuccess = 0;
constexpr int kOcfErrGeneric = 1;
constexpr int kOcfErrUnimplemented = 3;
constexpr int kOcfErrInstalled = 5;
constexpr int kOcfErrConfigured = 6;
constexpr int kOcfNotRunning = 7;

constexpr uint32_t kErrorObjectAlreadyExists = 5010;

const char kMetaData[] = R"(<?xml version="1.0"?>
<!DOCTYPE resource-agent SYSTEM "ra-api-1.dtd">
<resource-agent name="norvandclres" version="1.0">
<version>1.0</version>
<longdesc lang="en">
Runs the Norvane Monitor Service (norvand) on one node of the cluster. A
start starts the service and waits until its web console is up, a stop stops
it, and the monitor checks that it runs and that its HTTPS console accepts
connections on 127.0.0.1. Only one resource of this type can run per node.
The data home (series, event and flow stores, certificate, credential key)
belongs on the cluster's shared file system, mounted by a Filesystem
resource before this one in the same group: a start is refused unless the
data home lies on the mount that datamount names and takes writes, or
localdatahome is true, and the monitor fails a running service whose data
home stopped taking writes (a file system turned read-only). The exit reason
begins with what to do; the whole sentence is in syslog (journalctl -t
norvandclres).
</longdesc>
<shortdesc lang="en">Norvane Monitor Service</shortdesc>
<parameters>
<parameter name="healthcheckport" unique="0" required="0">
<longdesc lang="en">
The port the monitor connects to on 127.0.0.1; by default the HTTPS port the
service publishes (8443 when it publishes none). 0 checks no port.
</longdesc>
<shortdesc lang="en">Health check port</shortdesc>
<content type="integer" />
</parameter>
<parameter name="datamount" unique="0" required="0">
<longdesc lang="en">
The mount point of the cluster's shared file system (DRBD or a shared disk)
that holds the service's data home. A start is refused, with the reason,
when it is not mounted on the node or the data home is not on it.
</longdesc>
<shortdesc lang="en">Mount point of the shared data home</shortdesc>
<content type="string" />
</parameter>
<parameter name="localdatahome" unique="0" required="0">
<longdesc lang="en">
true when each node is meant to keep a data home of its own on its own disk:
readings, events, the certificate and secrets sealed with the credential key
then stay on the node that made them. Without it, datamount must be set.
</longdesc>
<shortdesc lang="en">Each node keeps its own data home</shortdesc>
<content type="boolean" default="false" />
</parameter>
</parameters>
<actions>
<action name="start" timeout="90s" />
<action name="stop" timeout="90s" />
<action name="monitor" timeout="20s" interval="10s" depth="0" />
<action name="meta-data" timeout="5s" />
<action name="validate-all" timeout="20s" />
</actions>
</resource-agent>
)";

using Clock = std::chrono::steady_clock;

// The worker's reports and the agent's own deadline.
std::mutex g_mutex;
std::condition_variable g_changed;
nv_resource_status_t g_last{0, 0, 0, nullptr};
bool g_reported = false;
Clock::time_point g_deadline = Clock::time_point::max();

uint32_t OnStatus(RESOURCE_HANDLE, nv_resource_status_t* status) {
  std::lock_guard<std::mutex> g(g_mutex);
  g_last = *status;
  g_reported = true;
  g_changed.notify_all();
  return Clock::now() >= g_deadline ? 1 : 0;
}

void OnLog(RESOURCE_HANDLE, int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = RenderInsertions(format, args);
  va_end(args);
  fputs(text.c_str(), stderr);
  syslog(level == LOG_ERROR ? LOG_ERR : LOG_INFO, "%s", text.c_str());
}

// Waits until the worker reports one of the final states or the time is
// up; the last state reported.
uint32_t WaitFinal(Clock::time_point until) {
  std::unique_lock<std::mutex> g(g_mutex);
  g_changed.wait_until(g, until, [] {
    return g_reported && g_last.ResourceState != kResourceOnlinePending &&
           g_last.ResourceState != kResourceOfflinePending;
  });
  return g_reported ? g_last.ResourceState : 0;
}

// healthcheckport: absent (0), a whole number 0..65535 (1), anything else (-1).
int HealthCheckPort(nv_resource_parameters_t* p) {
  const char* v = getenv("OCF_RESKEY_healthcheckport");
  if (!v || !*v) return 0;
  if (strlen(v) > 5 || strspn(v, "0123456789") != strlen(v)) return -1;
  const unsigned long n = strtoul(v, nullptr, 10);
  if (n > 65535) return -1;
  p->hasHealthCheckPort = 1;
  p->healthCheckPort = static_cast<uint32_t>(n);
  return 1;
}

// The action's time in ms as Pacemaker gives it, else the meta-data's.
long ActionTimeoutMs(long fallback) {
  const char* v = getenv("OCF_RESKEY_CRM_meta_timeout");
  if (!v || !*v) return fallback;
  const long ms = strtol(v, nullptr, 10);
  return ms > 0 ? ms : fallback;
}

// A refusal: its remedy to the cluster as the action's exit reason, its
// whole sentence to syslog and the executor's log.
int Refuse(int code, const nv_data_home_refusal_t& refusal) {
  fprintf(stderr, "ocf-exit-reason:%s\n", refusal.reason.c_str());
  fprintf(stderr, "norvandclres: %s\n", refusal.sentence.c_str());
  syslog(LOG_ERR, "%s", refusal.sentence.c_str());
  return code;
}

bool ServiceStopped(const std::string& folder) {
  std::unique_ptr<IServiceManager> sm = MakeServiceManager(folder);
  nv_service_state_t st;
  nv_service_error_t why;
  return sm->Query(&st, &why) == 0 && (st.state == kServiceStopped || !st.installed);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string action = argc > 1 ? argv[1] : "";
  if (action == "meta-data") {
    fputs(kMetaData, stdout);
    return kOcfSuccess;
  }
  if (action != "start" && action != "stop" && action != "monitor" && action != "validate-all")
    return kOcfErrUnimplemented;
  openlog("norvandclres", LOG_PID, LOG_DAEMON);
  const Clock::time_point began = Clock::now();

  std::string folder;
  if (ProgramFolder(&folder, 4000) != 0) {
    fprintf(stderr, "norvandclres: the agent's own folder cannot be read\n");
    return kOcfErrInstalled;
  }
  const std::string libraryPath = folder + "/libnorvandclres.so";
  void* library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  auto startup = library ? reinterpret_cast<PSTARTUP_ROUTINE>(dlsym(library, "Startup")) : nullptr;
  auto lastError =
      library ? reinterpret_cast<uint32_t (*)(void)>(dlsym(library, "ResourceLastError")) : nullptr;
  const nv_resource_function_table_t* table = nullptr;
  if (!startup || !lastError ||
      startup("norvandclres", kResourceTableVersion, kResourceTableVersion, OnStatus, OnLog, &table) != 0 ||
      !table) {
    const char* why = dlerror();
    fprintf(stderr, "norvandclres: %s could not be loaded: %s\n", libraryPath.c_str(), why ? why : "no entry table");
    syslog(LOG_ERR, "%s could not be loaded", libraryPath.c_str());
    return kOcfErrInstalled;
  }
  const nv_resource_v1_functions_t& f = table->V1Functions;

  nv_resource_parameters_t params{};
  const int port = HealthCheckPort(&params);
  if (port < 0 && (action == "validate-all" || action == "start")) {
    fprintf(stderr, "norvandclres: healthcheckport must be a whole number from 0 to 65535\n");
    return kOcfErrConfigured;
  }
  std::string dataMount;
  nv_data_home_refusal_t refusal;
  bool localDataHome = false;
  const int dataParameters = ReadDataHomeParameters(getenv("OCF_RESKEY_datamount"), getenv("OCF_RESKEY_localdatahome"),
                                                    &dataMount, &localDataHome, &refusal);
  if (dataParameters != 0 && (action == "validate-all" || action == "start")) return Refuse(dataParameters, refusal);
  if (action == "validate-all") {
    std::unique_ptr<IServiceManager> sm = MakeServiceManager(folder);
    nv_service_state_t st;
    nv_service_error_t why;
    const bool known = access((folder + "/norvand").c_str(), X_OK) == 0 ||
                       (ServiceManagerRuns() && sm->Query(&st, &why) == 0 && st.installed);
    if (!known) {
      fprintf(stderr, "norvandclres: the service is not installed and norvand is not in %s\n", folder.c_str());
      return kOcfErrInstalled;
    }
    return kOcfSuccess;
  }

  // Nothing is opened or started for a data home that would stay on this node.
  if (action == "start") {
    if (const int code = CheckDataHomeOnNode(dataMount, localDataHome, &refusal)) return Refuse(code, refusal);
  }
  const char* instance = getenv("OCF_RESOURCE_INSTANCE");
  if (!instance || !*instance) {
    fprintf(stderr, "norvandclres: OCF_RESOURCE_INSTANCE is not set\n");
    return kOcfErrConfigured;
  }
  RESID id = f.Open(instance, &params, nullptr);
  if (!id) {
    // Another instance of this type holds the node: this one runs nothing.
    if (lastError() == kErrorObjectAlreadyExists)
      return action == "monitor" ? kOcfNotRunning : action == "stop" ? kOcfSuccess : kOcfErrGeneric;
    return kOcfErrGeneric;
  }

  int rc = kOcfErrGeneric;
  if (action == "start") {
    // Pacemaker never has to kill the agent: it gives up 5 s before.
    const long timeout = ActionTimeoutMs(90000);
    {
      std::lock_guard<std::mutex> g(g_mutex);
      g_deadline = began + std::chrono::milliseconds(timeout > 10000 ? timeout - 5000 : timeout / 2);
    }
    void* event = nullptr;
    if (f.Online(id, &event) == 997) {
      const uint32_t state = WaitFinal(g_deadline);
      rc = state == kResourceOnline ? kOcfSuccess : kOcfErrGeneric;
    }
  } else if (action == "stop") {
    const long timeout = ActionTimeoutMs(90000);
    const Clock::time_point offlineUntil =
        began + std::chrono::milliseconds(timeout > 40000 ? timeout - 35000 : timeout / 4);
    const uint32_t state = f.Offline(id) == 997 ? WaitFinal(offlineUntil) : 0;
    if (state != kResourceOffline) f.Terminate(id);
    rc = ServiceStopped(folder) ? kOcfSuccess : kOcfErrGeneric;
  } else {
    if (!f.LooksAlive(id)) {
      rc = kOcfNotRunning;
    } else if (dataParameters == 0 && CheckDataHomeOnNode(dataMount, localDataHome, &refusal) != 0) {
      // The service runs, but what it keeps is no longer stored: the
      // cluster is to stop it here and start it where the data home works.
      Refuse(kOcfErrGeneric, refusal);
      rc = kOcfErrGeneric;
    } else {
      rc = f.IsAlive(id) ? kOcfSuccess : kOcfErrGeneric;
    }
  }
  f.Close(id);
  return rc;
}
