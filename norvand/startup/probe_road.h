// The remote-probe road of a run: the probe agent on its own thread, the
// wait for it or for a stop, and the one stop step "probe agent".
#pragma once

#include <functional>

class CNVConfig;
class StopStepTracker;

// started runs once the agent's thread runs.
void RunProbeRoad(CNVConfig& config, bool serviceMode, StopStepTracker& tracker, const std::function<void()>& started);
