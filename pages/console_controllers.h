// The console controllers the start-up builds on the database holder and
// wires to the stores. Until each page is built, its controller is a
// stand-in that keeps what it is given and answers every request with 503
// and the sentence that the page is not built yet; the discovery controller
// is pages/devices/discovery_controller.h, the device controller
// pages/device/device_controller.h, the threshold editor
// pages/device/threshold_editor.h, the events controller
// pages/events/events_controller.h, the tickets controller
// pages/tickets/tickets_controller.h, the index controller (home, alerts,
// dashboards) pages/index/index_controller.h, the probes controller
// pages/settings/probes/probes_controller.h, the reports controller
// reports/console/reports_controller.h. The sign-in controller is the web layer's
// (web/access/login_controller.h).
#pragma once

#include <cstdint>
#include <string>

#include "pages/controller_not_built.h"
#include "pages/device/device_controller.h"
#include "pages/device/threshold_editor.h"
#include "pages/devices/discovery_controller.h"
#include "pages/events/events_controller.h"
#include "pages/index/index_controller.h"
#include "pages/settings/probes/probes_controller.h"
#include "pages/tickets/tickets_controller.h"

class CDBU;
class CDBUHolder;
class CEventAlertSink;
class CEventStore;
class CLocalProbe;
class CWebLogFilter;
class FlowStore;
class RemoteResultsStore;
class CEnrollTokenStore;
class CProbeRegistry;

// The listener facts the flows page shows.
struct nv_flow_listener_config_t {
  uint32_t netflowPort = 0;
  uint32_t sflowPort = 0;
  std::string bindAddress;
  uint32_t fallbackNetflowPort = 0;
  uint32_t fallbackSflowPort = 0;
  std::string centralAddress;
  std::string computerName;
};

class CWGUIModelViewControllerNV_Flows : public CControllerNotBuilt {
 public:
  explicit CWGUIModelViewControllerNV_Flows(CDBUHolder* holder) : CControllerNotBuilt("Flows", holder) {}
  void SetFlowStore(FlowStore* store) { store_ = store; }
  void SetListenerPorts(uint32_t netflow, uint32_t sflow, const std::string& exportText, bool textSet) {
    netflow_ = netflow;
    sflow_ = sflow;
    exportText_ = exportText;
    textSet_ = textSet;
  }
  void SetListenerConfig(const nv_flow_listener_config_t& config) { listener_ = config; }

 private:
  FlowStore* store_ = nullptr;
  uint32_t netflow_ = 0;
  uint32_t sflow_ = 0;
  std::string exportText_;
  bool textSet_ = false;
  nv_flow_listener_config_t listener_;
};

// The dashboards table: created or seeded when missing; non-zero on failure.
int EnsureDashboardTable(CDBU* db);
