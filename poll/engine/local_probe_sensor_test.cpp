// CLocalProbe::TestSensor: the on-demand sensor test over this probe.
#include "poll/engine/local_probe.h"
#include "poll/sensor_test/sensor_test.h"
#include "storage/dbu/dbu.h"

int CLocalProbe::TestSensor(int64_t did, int64_t pid, SensorTestResult* out, int64_t dpid) {
  SensorTestEnv env;
  env.db = holder_ ? holder_->Get() : nullptr;
  CollectDispatch(&env.dispatch, &env.dispatchContext);
  if (!community_.empty()) env.snmpCommunity = community_;
  return ::TestSensor(env, did, pid, out, dpid);
}
