// ServiceRun: the life of one run of norvand, from opening the log to the
// final status. Called once per run by the process entry.
#pragma once

class CConsoleStopObject;
struct nv_service_exit_t;

// consoleObject is the named console stop object in console mode (null in
// service mode or when it could not be created). The console run's exit
// status: 0, or 1 when the run could not start. In console mode, exitCodes
// (when given) gets the exit pair a service run would have reported.
int ServiceRun(bool serviceMode, const CConsoleStopObject* consoleObject, nv_service_exit_t* exitCodes = nullptr);
