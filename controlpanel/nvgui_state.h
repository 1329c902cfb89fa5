// CNVGUI: the control panel's one state object. It holds what the pages
// edit or remember between frames: the loaded configuration (owned by the
// program's entry), the account list, the detected local addresses, the
// service status fields and restart request, the main window's notice and
// firewall line. The window thread owns it; background jobs never touch it.
// Each dialog keeps its own fields here in a member group named after it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "controlpanel/account_list.h"
#include "controlpanel/accounts/accounts_state.h"
#include "controlpanel/firewall/firewall_jobs.h"
#include "controlpanel/quickstart/quick_start_state.h"
#include "controlpanel/settings/general_fields.h"
#include "flows/flow_settings_fallback.h"

class CDBU;
class CNVConfig;
struct GLFWwindow;
enum ServiceAction : int;
enum ServiceOutcome : int;

// The heading of the detected-address list.
constexpr char kDetectedAddressesHeading[] = "- Detected IP addresses -";

// In a namespace of its own: service/control/ defines another type of this
// name, which the panel links too.
namespace panel {

// The service status fields the tracking step fills and the main window reads.
struct nv_service_status_t {
  int state = 0;               // kServiceStopped ... kServiceRunning; 0 not known yet
  std::string stopReason;      // why the service last stopped, "" when unknown
  std::string refusalText;     // the service manager's refusal of the last request
  double waitedSeconds = 0;    // how long the last action has been waited for
  bool restartPending = false; // the Quick Start asked for a restart
  int restartKind = 0;         // 2 restart, else start
  bool closing = false;        // Close was pressed while a restart was pending
  int startType = -1;          // as queried; -1 until queried
  // The stop reason's last refresh (GUI seconds; -1 forces one).
  double stopReasonRefreshed = -1;
  // Tracking of the action in flight: the action tracked, when it began and
  // when the (state, exit pair) last changed, the pair last seen (state -2:
  // none yet), and the poll clock of the last query (monotonic seconds).
  int trackedAction = 0;
  double trackBegin = 0;
  double trackLastChange = 0;
  int seenState = -2;
  uint32_t seenWin32 = 0;
  uint32_t seenSpecific = 0;
  double lastQuery = 0;
  // The restart wait: when it began and was last checked (GUI seconds, -1
  // unset), whether it gave up, and the last state it saw.
  double restartBegin = -1;
  double restartLastCheck = -1;
  bool restartTimedOut = false;
  int restartLastState = -1;
  // The status line the main window drew last.
  std::string statusLine;
};

}  // namespace panel

using panel::nv_service_status_t;

// The main window's firewall line (its full and shortened text, level 0 ok,
// 1 warning, 2 problem).
struct nv_firewall_line_t {
  std::string text;
  std::string shortText;
  int level = 0;
};

class CNVGUI {
 public:
  CNVGUI();  // fills the detected-address list
  ~CNVGUI();
  CNVGUI(const CNVGUI&) = delete;
  CNVGUI& operator=(const CNVGUI&) = delete;

  void SetWindow(GLFWwindow* window) { window_ = window; }
  GLFWwindow* Window() const { return window_; }
  void SetConfig(CNVConfig* config) { config_ = config; }
  CNVConfig* Config() const { return config_; }

  // The stop reason, refreshed at most every 2 s while the service does not
  // run (called by the main window each frame); At: with the GUI time given.
  void PollServiceStatus(bool running);
  void PollServiceStatusAt(bool running, double guiTime);
  // After a failed start (1) or stop (2): the next action and outcome from
  // LastServiceError, the refusal text for a real refusal.
  void RequestServiceStartStop(int what, ServiceAction* action, ServiceOutcome* outcome);

  AccountList accounts;
  // The heading first, then the host's IPv4 addresses.
  std::vector<std::string> addresses;
  nv_service_status_t service;
  nv_firewall_line_t firewall;
  std::string notice;  // set by dialogs, cleared when Access Accounts opens
  // A message the start-up leaves for the first frame (the configuration
  // check's box) and its kind.
  std::string startMessage;
  int startMessageKind = 1;
  // The flow ports the database check reported; -1 until known.
  int netflowPortSeen = -1;
  int sflowPortSeen = -1;
  // The firewall checks: the network step's and the General Settings follow-up.
  nv_netcheck_state_t netCheck;
  nvfw_followup_t gsFirewall;
  // The General Settings dialog's fields, certificate check and store list.
  nv_general_settings_t generalSettings;

  // The record a database check job shares with its thread; the last of
  // the two references frees it.
  struct nvgui_fcjob_t {
    std::mutex mutex;
    int32_t done = 0;  // 1 once the ports are published
    int32_t netflowPort = -1;
    int32_t sflowPort = -1;
  };
  std::shared_ptr<nvgui_fcjob_t> fcJob;  // the job whose results are wanted
  bool fcJobStarted = false;

  // The panel's own database access (settings/database_access.h) and the
  // server, or SQLite file, it connects to.
  std::unique_ptr<CDBU> db;
  std::string dbServer;

  // The Access Accounts dialog (accounts/).
  nv_accounts_state_t accountsPage;
  // The Quick Start (quickstart/).
  nv_quickstart_state_t quickStart;

 private:
  GLFWwindow* window_ = nullptr;
  CNVConfig* config_ = nullptr;
};

// The heading and the IPv4 addresses of the interfaces that are up,
// loopback left out, in interface order.
std::vector<std::string> DetectLocalAddresses();
// The flow settings fallback of the loaded configuration (2055, 6343, 50, 7
// without one).
FlowSettingsFallback FlowFallbackFromConfig(const CNVGUI& gui);
// A copy of the text; "" when its length is not positive.
std::string OptionalConfigText(const char* text, int length);
