// The console controllers the start-up builds on the database holder and
// wires to the stores: the discovery controller
// is pages/devices/discovery_controller.h, the device controller
// pages/device/device_controller.h, the threshold editor
// pages/device/threshold_editor.h, the events controller
// pages/events/events_controller.h, the flows controller
// pages/flows/flows_controller.h, the tickets controller
// pages/tickets/tickets_controller.h, the index controller (home, alerts,
// dashboards) pages/index/index_controller.h, the probes controller
// pages/settings/probes/probes_controller.h, the reports controller
// reports/console/reports_controller.h. The sign-in controller is the web layer's
// (web/access/login_controller.h).
#pragma once

#include <cstdint>
#include <string>

#include "pages/device/device_controller.h"
#include "pages/device/threshold_editor.h"
#include "pages/devices/discovery_controller.h"
#include "pages/events/events_controller.h"
#include "pages/flows/flows_controller.h"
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

// The dashboards table: created or seeded when missing; non-zero on failure.
int EnsureDashboardTable(CDBU* db);
