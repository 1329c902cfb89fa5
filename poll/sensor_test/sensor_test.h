// Testing one sensor now, on the calling thread: the job a poll would build,
// collected once within a budget of its own, with the value, the outcome
// word and a diagnosis. A sensor a remote probe polls is answered from that
// probe's latest result instead. Writes nothing to the sensor's row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collect/collector_registry.h"
#include "poll/sensor_test/sensor_test_result.h"

class CDBU;
struct CollectJob;

// What the remote-probe side offers the test; installed by the start-up.
struct SensorTestRemote {
  // The dispatch that routes jobs of remote-monitored devices away.
  CollectDispatchFn router = nullptr;
  // With the router's context: the device's probe (0 none, -1 unreadable),
  // a remote sensor's verdict from its results, their age limit in s.
  int64_t (*probeOfDevice)(void* routerContext, int64_t did) = nullptr;
  int (*judge)(void* routerContext, const CollectJob& job, std::vector<nv_reading_t>* readings) = nullptr;
  int64_t (*maxAgeS)(void* routerContext, const CollectJob& job) = nullptr;
  // Whether the sensor's method runs on probe pbid rather than here.
  bool (*runsOnProbe)(const std::string& method, int64_t pbid, int64_t ownPlace) = nullptr;
};
void SetSensorTestRemote(const SensorTestRemote& remote);
SensorTestRemote InstalledSensorTestRemote();

// The local probe's side of a test.
struct SensorTestEnv {
  CDBU* db = nullptr;
  CollectDispatchFn dispatch = nullptr;  // the installed collect dispatch
  void* dispatchContext = nullptr;
  int64_t ownPlace = 1;                  // this server's place id
  std::string snmpCommunity = "public";  // when the device has none
  int32_t snmpTimeoutMs = 1500;
  int32_t snmpPort = 161;
  // The second WMI attempt: a collector with a fresh context (the default
  // WMI account and wait); without one it goes through dispatch again.
  CollectorFn wmiRetry = nullptr;
  void* wmiRetryContext = nullptr;
};

// The time a test may take: twice the interval (60 s when not positive), at
// least the collection time-out of that interval, at most 120 s.
int64_t SensorTestBudgetMs(int32_t intervalS);

// Tests did's sensor of type pid (dpid 0: its first row in dpid order).
// -1 without a database, else 0; everything else is in *out.
int TestSensor(const SensorTestEnv& env, int64_t did, int64_t pid, SensorTestResult* out, int64_t dpid);
// Collects the prepared job once and fills *out (0).
int RunSensorTest(const SensorTestEnv& env, int64_t did, bool rowFound, CollectJob job, SensorTestResult* out);
