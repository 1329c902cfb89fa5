// The remote-probe road of a run: the probe agent on its own thread, the
// wait for it or for a stop, and the one stop step "probe agent".
#pragma once

class CNVConfig;
class StopStepTracker;

void RunProbeRoad(CNVConfig& config, bool serviceMode, StopStepTracker& tracker);
