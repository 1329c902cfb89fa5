// The Quick Start's "Network and start" step: the listening ports of the
// pending settings, the background firewall check of them (restarted when
// the list changes), its result as the page shows it, and Finish's firewall
// rules and start or restart request, which the main window carries out.
// Window thread; the jobs publish under their own mutexes.
#pragma once

#include <cstdint>
#include <string>

#include "controlpanel/firewall/firewall_checks.h"

class CNVGUI;
enum ServiceAction : int;
enum ServiceOutcome : int;

// What the step keeps besides the port list and the job (CNVGUI::netCheck).
struct nv_network_step_t {
  bool dbJobStarted = false;  // a database check job since the last reset
  int netflowPort = -1, sflowPort = -1;
  FirewallCheckResult result{};
  int ruleResult[kFirewallMaxPorts] = {};
  uint32_t ruleError[kFirewallMaxPorts] = {};
  int installed = -1;     // -1 unknown, 0 not installed, 1 installed
  int serviceState = -1;  // as queried
  std::string programPath;
  bool resultReady = false;
  bool rulesAttempted = false;
  bool wasRunning = false;
  bool addRules = true;
  // Also add an accept for the ports the rules restrict (verdict 7): off
  // unless the user ticks it, as the accept widens the restriction.
  bool widenRestricted = false;
  bool startService = true;
  int restartKind = 0;
};

// The listeners of the pending General Settings fields and the loaded
// configuration, with the flow ports from the database when known.
ListenPortSpec PendingListenPortSpec(const CNVGUI& gui, int netflowPort, int sflowPort);
void ResetNetworkStep(CNVGUI& gui);
// 1 when the port list is unchanged, else the start of a new check (1).
int RefreshNetworkCheck(CNVGUI& gui);
int CountPortsWithVerdict(const CNVGUI& gui, int verdict);
void CollectNetworkCheckResult(CNVGUI& gui);
// Adds the missing rules (when chosen and a result is ready) and decides the
// start or restart: returns the queried service state, or 2 (stop handed
// over) or 3 (stop refused); sets the restart kind (0 not chosen, 1 start,
// 2 restart, 3 no control or stop refused, 4 not installed, 5 state
// unreadable, 6 another state).
int FinishNetworkStep(CNVGUI& gui, bool running, ServiceAction* action, ServiceOutcome* outcome);
