// The service state as the control panel tracks it: the action in flight,
// the outcome of the last one, and the status fields the main window shows.
// The frame loop runs ServiceTrackingStep once per frame; the main window's
// Start and Stop Server buttons hand their action to it, and the restart
// the Quick Start asks for is carried out by RestartCheckStep.
#pragma once

#include "platform/host/service_manager.h"

class CNVGUI;

enum ServiceAction : int { kActionNone = 0, kActionStart = 1, kActionStop = 2 };
// 0 none, 1 could not start, 2 could not stop, 3 still starting, 4 still
// stopping, 5 and 6 a refusal (its text in CNVGUI).
enum ServiceOutcome : int {
  kOutcomeNone = 0,
  kOutcomeStartFailed = 1,
  kOutcomeStopFailed = 2,
  kOutcomeStillStarting = 3,
  kOutcomeStillStopping = 4,
  kOutcomeRefused = 5,
  kOutcomeRefusedRunning = 6,
};

// Whether the service runs when the panel starts; the state is kept in gui
// and the poll clock starts (the first query of the loop comes 2 s later).
bool ServiceRunningAtStart(CNVGUI& gui);
// One tracking step: queries at most every 2 s (every second with an action
// in flight), refreshes running and the state in gui, ends actions.
void ServiceTrackingStep(CNVGUI& gui, bool* running, ServiceAction& action, ServiceOutcome& outcome);
// The same with the GUI time and the poll clock (monotonic seconds) given.
void ServiceTrackingStepAt(CNVGUI& gui, double guiTime, double pollClock, bool* running, ServiceAction& action,
                           ServiceOutcome& outcome);
// Whether a frame loop must keep drawing for the service (an action in
// flight or a restart wait).
bool ServiceTrackingBusy(const CNVGUI& gui, ServiceAction action);
// The Start and Stop Server buttons' presses.
void StartServerPressed(CNVGUI& gui, ServiceAction& action, ServiceOutcome& outcome);
void StopServerPressed(CNVGUI& gui, ServiceAction& action, ServiceOutcome& outcome);
// The box Start Server opens when the configuration does not allow a start;
// drawn once per frame by the main window.
void DrawServiceControlBox();
// The restart check while a restart is pending (every 0.25 s, 60 s limit).
void RestartCheckStep(CNVGUI& gui, ServiceAction& action, ServiceOutcome& outcome);
void RestartCheckStepAt(CNVGUI& gui, double guiTime, ServiceAction& action, ServiceOutcome& outcome);
