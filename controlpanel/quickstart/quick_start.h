// The Quick Start: the first-run wizard from database to a running service
// (introduction, database, web interface, administrator account, network
// and start, review, completion). It edits the General Settings fields,
// writes the administrator account through the account store, and at
// Finish saves, writes the account, adds the firewall rules and asks the
// main window to start or restart the service, in that order, stopping at
// the first failure that would make the later steps wrong. Window thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "controlpanel/account_list.h"

class CNVGUI;
class CNVConfig;
enum ServiceAction : int;
enum ServiceOutcome : int;

// One line of the completion report: its text and colour (0xRRGGBB).
struct nv_report_line_t {
  std::string text;
  uint32_t rgb = 0;
};

// The network step's ports with the verdict (every port when verdicts is
// null) as "TCP 8443, UDP 514 and TCP 514"; three and " and N more" from
// five on; "no port" for none.
std::string QuickStartPortList(const CNVGUI& gui, const int32_t* verdicts, int verdict, int* outCount);
bool AnyPortWithVerdict(const CNVGUI& gui, int verdict);
// The network step's status cell of port i and its colour (0xRRGGBB).
std::string QuickStartPortStatus(const CNVGUI& gui, int i, uint32_t* rgb);
// 0 no account; 1 one local account whose tier is senior or not a tier
// name; 2 any other case.
int AccountsKind(const AccountList& list);
// A filled panel that fits the lines: light green when allGood, else light blue.
void DrawResultPanel(const uint32_t* colours, const std::string* texts, int count, bool allGood);

// The fingerprints of the pending settings.
uint64_t QuickStartDatabaseFingerprint(const CNVGUI& gui);
uint64_t QuickStartRestartFingerprint(const CNVGUI& gui);

// Opens the wizard (a configuration is loaded): clicked or automatic.
void QuickStartOpen(CNVGUI& gui, bool automatic);
// Next on the current step: true when it advanced.
bool QuickStartNext(CNVGUI& gui);
// Finish: true when the wizard moved to the completion page (the message
// says why not).
bool QuickStartFinish(CNVGUI& gui, bool running, ServiceAction* action, ServiceOutcome* outcome);
// The completion report's lines and whether all went well.
std::vector<nv_report_line_t> QuickStartReport(const CNVGUI& gui, ServiceAction action, ServiceOutcome outcome,
                                               bool running, bool* allGood);
// The automatic opening's decision for one frame while the wizard is
// closed: true when it opens now. busy: the user is not idle.
bool QuickStartAutoOpenStep(CNVGUI& gui, bool decided, bool busy, double frameSeconds);
// Wipes the password and closes (Cancel discards the pending settings too).
void QuickStartClose(CNVGUI& gui, bool discard);

// Once per frame from the main window.
void DrawQuickStart(CNVGUI& gui, CNVConfig* config, bool openRequest, bool manualOpened, ServiceAction& action,
                    ServiceOutcome& outcome, bool running);
