// Disk alert rows on the server device.
#include "alerts/disk/disk_alert.h"

#include <cstdio>

#include "alerts/incidents/incident_store.h"
#include "inventory/devices/builtin_devices.h"

namespace {

// Every disk alert's message begins so: the one family of incidents a
// transition replaces or clears, whatever else is open on any device.
const char kDiskFamily[] = "Monitoring server disk ";

}  // namespace

int DiskAlert(CDBU* db, int kind, int percent, int64_t now) {
  if (!db || kind <= 0 || kind > 4) return 0;
  if (kind == 4) return ClearServiceAlerts(db, kDiskFamily, now);
  int64_t did = 0;
  const int found = SelfDeviceId(db, &did);
  if (found < 0) return -1;
  if (found == 0) did = 0;
  char message[256];
  if (kind == 2)
    snprintf(message, sizeof message,
             "%s%d%% full: HISTORY WRITES PAUSED (metrics/events/flows). Polling and alerting "
             "continue. Free space or shorten retention.",
             kDiskFamily, percent);
  else
    snprintf(message, sizeof message,
             "%s%d%% full%s. History retention can be shortened in settings.", kDiskFamily, percent,
             kind == 3 ? " (history writes resumed)" : "");
  char value[32];
  snprintf(value, sizeof value, "%d%%", percent);
  return ReplaceServiceAlert(db, kind == 2 ? "critical" : "warning", did, value, message, kDiskFamily, now);
}
