// Disk alert rows on the server device.
#include "alerts/disk/disk_alert.h"

#include <cstdio>

#include "alerts/incidents/incident_store.h"
#include "inventory/devices/builtin_devices.h"

int DiskAlert(CDBU* db, int kind, int percent, int64_t now) {
  if (!db || kind <= 0 || kind > 4) return 0;
  if (kind == 4) return ClearDpidAlerts(db, 0, now);
  int64_t did = 0;
  const int found = SelfDeviceId(db, &did);
  if (found < 0) return -1;
  if (found == 0) did = 0;
  char message[256];
  if (kind == 2)
    snprintf(message, sizeof message,
             "Monitoring server disk %d%% full: HISTORY WRITES PAUSED (metrics/events/flows). Polling and alerting "
             "continue. Free space or shorten retention.",
             percent);
  else
    snprintf(message, sizeof message,
             "Monitoring server disk %d%% full%s. History retention can be shortened in settings.", percent,
             kind == 3 ? " (history writes resumed)" : "");
  char value[32];
  snprintf(value, sizeof value, "%d%%", percent);
  return RaiseAlert(db, kind == 2 ? "critical" : "warning", did, 0, value, message, now);
}
