// The stop steps of the central road with their work, in their fixed order.
#pragma once

class CServiceObjects;
class StopStepTracker;

struct nv_stop_facts_t {
  bool webStarted = false;
  bool databaseConnected = false;
};

// Logs the stop line, runs every step through the tracker, then Done.
void RunCentralStopSteps(StopStepTracker& tracker, CServiceObjects& objects, const nv_stop_facts_t& facts);
