// The service state as the control panel tracks it: the action in flight,
// the outcome of the last one, and the status fields the main window shows.
// The frame loop runs ServiceTrackingStep once per frame. Until the service
// control is built, the step reports the service as stopped and the Start
// and Stop buttons open a box that says so.
#pragma once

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

// Service states as the main window reads them: 1 stopped, 2 start pending,
// 3 stop pending, 4 running.
constexpr int kServiceStopped = 1;
constexpr int kServiceStartPending = 2;
constexpr int kServiceStopPending = 3;
constexpr int kServiceRunning = 4;

// Whether the service runs when the panel starts.
bool ServiceRunningAtStart(CNVGUI& gui);
// One tracking step: queries at most every 2 s (every second with an action
// in flight), refreshes running and the state in gui, ends actions.
void ServiceTrackingStep(CNVGUI& gui, bool* running, ServiceAction& action, ServiceOutcome& outcome);
// Whether a frame loop must keep drawing for the service (an action in
// flight or a restart wait).
bool ServiceTrackingBusy(const CNVGUI& gui, ServiceAction action);
// The Start and Stop Server buttons' presses.
void StartServerPressed(CNVGUI& gui, ServiceAction& action, ServiceOutcome& outcome);
void StopServerPressed(CNVGUI& gui, ServiceAction& action, ServiceOutcome& outcome);
// The restart check while a restart is pending (every 0.25 s, 60 s limit).
void RestartCheckStep(CNVGUI& gui);
