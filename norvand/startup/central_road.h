// The central road of a run: the named start stages from the data home to
// the poller, the wait for a stop, and the stop steps. The end of the run
// (last line, final status) stays with ServiceRun.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "norvand/startup/run_exit_codes.h"

class CNVConfig;
class StopStepTracker;

// Fills outcome and *abandoned (a stop was seen during start-up). started
// runs once every start stage is done and the console serves (not for a
// start that fails or is abandoned).
void RunCentralRoad(CNVConfig& config, bool serviceMode, StopStepTracker& tracker, nv_run_outcome_t* outcome,
                    bool* abandoned, const std::function<void()>& started);

// Writes the first line and the further lines to "<data home>/logs/norvand.log"
// before the process log is open; false when there is no data home or the
// log cannot be opened. The caller closes the log.
bool OpenServiceLog(const CNVConfig& config, const char* first, const std::vector<std::string>& lines);
