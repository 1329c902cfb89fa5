// Service control is not built into this program yet: the service counts as
// stopped and the Start and Stop buttons say so in a message box.
#include "controlpanel/nvgui_state.h"
#include "controlpanel/service_status.h"
#include "controlpanel/stand_ins.h"

bool ServiceRunningAtStart(CNVGUI&) { return false; }

void ServiceTrackingStep(CNVGUI& gui, bool* running, ServiceAction&, ServiceOutcome&) {
  *running = false;
  gui.service.state = kServiceStopped;
}

bool ServiceTrackingBusy(const CNVGUI&, ServiceAction action) { return action != kActionNone; }

void StartServerPressed(CNVGUI&, ServiceAction&, ServiceOutcome&) { ShowNotBuiltBox("Start Server"); }
void StopServerPressed(CNVGUI&, ServiceAction&, ServiceOutcome&) { ShowNotBuiltBox("Stop Server"); }

void RestartCheckStep(CNVGUI& gui) { gui.service.restartPending = false; }
