// ServiceRun: the life of one run of norvand, from opening the log to the
// final status. Called once per run by the process entry.
#pragma once

class CConsoleStopObject;

// consoleObject is the named console stop object in console mode (null in
// service mode or when it could not be created). The console run's exit
// status: 0, or 1 when the run could not start.
int ServiceRun(bool serviceMode, const CConsoleStopObject* consoleObject);
