// The network step's state over the firewall jobs and the service control.
#include "controlpanel/quickstart/network_step.h"

#include <algorithm>

#include "controlpanel/firewall/firewall_jobs.h"
#include "controlpanel/jobs/db_check_job.h"
#include "controlpanel/nvgui_state.h"
#include "controlpanel/service_control.h"
#include "controlpanel/service_status.h"
#include "service/config/config.h"

namespace {

int64_t NetworkStepPort(int64_t v) { return v < 0 || v > 65535 ? 0 : v; }

}  // namespace

ListenPortSpec PendingListenPortSpec(const CNVGUI& gui, int netflowPort, int sflowPort) {
  const nv_general_settings_t& gs = gui.generalSettings;
  ListenPortSpec s;
  s.httpsOn = gs.httpsOn ? 1 : 0;
  s.httpsPort = NetworkStepPort(gs.httpsPort);
  s.httpOn = gs.httpOn ? 1 : 0;
  s.httpPort = NetworkStepPort(gs.httpPort);
  s.gatewayPort = NetworkStepPort(gs.probePort);
  const CNVConfig* c = gui.Config();
  if (c == nullptr) {
    s.probeMode = 1;
    return s;
  }
  s.probeMode = c->mode == 1;
  s.syslogPort = NetworkStepPort(c->sysloglistenport);
  s.trapPort = NetworkStepPort(c->traplistenport);
  s.qosPort = NetworkStepPort(c->qos_reflector_port);
  s.netflowPort = netflowPort >= 0 ? netflowPort : NetworkStepPort(c->flowlistenport);
  s.sflowPort = sflowPort >= 0 ? sflowPort : NetworkStepPort(c->sflowlistenport);
  return s;
}

void ResetNetworkStep(CNVGUI& gui) {
  nv_netcheck_state_t& check = gui.netCheck;
  check.job.reset();
  check.jobRunning = false;
  check.resultReady = false;
  check.count = 0;
  for (FirewallPortEntry& e : check.entries) e = FirewallPortEntry{0, 6, 0};
  nv_network_step_t& n = gui.quickStart.network;
  n = nv_network_step_t();
  ResetFirewallResult(&n.result);
  n.result.localPolicyModifyState = -1;
  gui.service.restartKind = 0;
}

int RefreshNetworkCheck(CNVGUI& gui) {
  nv_network_step_t& n = gui.quickStart.network;
  if (!n.dbJobStarted) {
    StartDbCheckJob(gui);
    n.dbJobStarted = true;
  }
  if (PollDbCheckJob(gui) == 1) {
    n.netflowPort = gui.netflowPortSeen;
    n.sflowPort = gui.sflowPortSeen;
  }
  FirewallPortEntry entries[kFirewallMaxPorts];
  const int count = BuildFirewallPortList(PendingListenPortSpec(gui, n.netflowPort, n.sflowPort), entries);
  nv_netcheck_state_t& check = gui.netCheck;
  bool same = count == check.count;
  for (int i = 0; same && i < count; ++i)
    same = entries[i].port == check.entries[i].port && entries[i].protocol == check.entries[i].protocol &&
           entries[i].role == check.entries[i].role;
  if (same) return 1;
  check.count = count;
  for (int i = 0; i < kFirewallMaxPorts; ++i) check.entries[i] = i < count ? entries[i] : FirewallPortEntry{0, 6, 0};
  for (int32_t& v : n.result.verdict) v = 0;
  n.resultReady = false;
  StartNetCheckJob(check);
  return 1;
}

int CountPortsWithVerdict(const CNVGUI& gui, int verdict) {
  int n = 0;
  for (int i = 0; i < gui.netCheck.count; ++i)
    if (gui.quickStart.network.result.verdict[i] == verdict) ++n;
  return n;
}

void CollectNetworkCheckResult(CNVGUI& gui) {
  nv_network_step_t& n = gui.quickStart.network;
  FirewallCheckResult result;
  int installed = -1, state = -1;
  std::string path;
  if (!CollectNetCheckJob(gui.netCheck, &result, &installed, &state, &path)) return;
  n.result = result;
  n.installed = installed;
  n.serviceState = state;
  n.programPath = path.substr(0, 1023);
  n.resultReady = true;
}

int FinishNetworkStep(CNVGUI& gui, bool running, ServiceAction* action, ServiceOutcome* outcome) {
  nv_network_step_t& n = gui.quickStart.network;
  const nv_netcheck_state_t& check = gui.netCheck;
  n.rulesAttempted = false;
  std::fill(std::begin(n.ruleResult), std::end(n.ruleResult), 0);
  std::fill(std::begin(n.ruleError), std::end(n.ruleError), 0u);
  // A missing rule when chosen; over a restriction only when the user
  // chose to widen it.
  const bool missing = n.addRules && CountPortsWithVerdict(gui, 2) > 0;
  const bool widen = n.widenRestricted && CountPortsWithVerdict(gui, kVerdictRestricted) > 0;
  if (n.resultReady && (missing || widen)) {
    std::string path;
    FindServiceProgramPath(&path);
    n.rulesAttempted = true;
    for (int i = 0; i < check.count; ++i) {
      const int v = n.result.verdict[i];
      if (!(v == 2 && n.addRules) && !(v == kVerdictRestricted && n.widenRestricted)) continue;
      n.ruleResult[i] = AddFirewallAllowRule(check.entries[i], path.c_str(), &n.ruleError[i], nullptr);
    }
  }
  const int state = QueryMonitorServiceState();
  if (state >= 0) n.installed = 1;
  if (state < 0 && LastServiceError() == 1060) n.installed = 0;
  n.serviceState = state;
  n.wasRunning = state == kServiceRunning || (state < 0 && running);
  nv_service_status_t& s = gui.service;
  auto arm = [&](int kind) {
    *outcome = kOutcomeNone;
    s.restartKind = kind;
    s.restartPending = true;
    s.restartBegin = -1;
    s.restartLastCheck = -1;
    s.restartTimedOut = false;
    s.restartLastState = -1;
  };
  int kind = 0;
  int rc = state;
  if (n.installed == 0) {
    kind = 4;
  } else if (!n.startService) {
    kind = 0;
  } else if (action == nullptr || outcome == nullptr) {
    kind = 3;
  } else if (state < 0) {
    kind = 5;
  } else if (state == kServiceStopped || state == kServiceStopPending) {
    kind = 1;
    arm(kind);
  } else if (state == kServiceRunning) {
    if (StopMonitorService() != 0) {
      kind = 3;
      rc = 3;
    } else {
      kind = 2;
      *action = kActionStop;
      arm(kind);
      rc = 2;
    }
  } else {
    kind = 6;
  }
  n.restartKind = kind;
  s.restartKind = kind;
  return rc;
}
