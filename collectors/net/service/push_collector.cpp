// The "push" collector: hands the poll engine the values an outside program
// pushed for the sensor (its device and type, and which of the device's
// sensors of the type it is) that are still current, from the
// central's store of latest results (probe id 0). It never contacts the
// device.
#include <ctime>

#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/remote/remote_results_store.h"
#include "collect/results/series_keys.h"
#include "collect/settings/settings_text.h"
#include "collectors/net/service_collectors.h"

int CollectPush(void* context, const CollectJob& job, std::vector<nv_reading_t>* out) {
  if (!out) return -1;
  out->clear();
  if (job.method != "push") return -1;
  auto* slot = static_cast<RemoteResultsStore**>(context);
  if (!slot || !*slot) return 0;
  (*slot)->ReadReadings(0, job.did, RemoteSensorKey(job.code, job.series_dpid), static_cast<int64_t>(time(nullptr)),
                        out);
  if (out->empty() && SettingGet(job.cfg, "require", "0") == "1")
    return CollectFailed("No pushed result: nothing was pushed for this sensor recently, and it requires one");
  return 0;
}
