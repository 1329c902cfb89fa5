// Maintenance windows: spans of time in which a device, or every device,
// is silenced. The store operations only; not what the passes do with them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDBU;

struct MaintenanceWindow {
  int64_t mwid = 0;
  std::string name;
  int64_t did = 0;  // 0: every device
  int64_t starts_at = 0;
  int64_t ends_at = 0;
};

// Refused (-1, nothing written) for a negative did, a start of 0 or below or
// an end not after the start.
int AddMaintenanceWindow(CDBU* db, const std::string& name, int64_t did, int64_t startsAt, int64_t endsAt,
                         int64_t createdBy, int64_t* mwid);
// Windows not ended at now (future ones too); -1 when the query fails.
int MaintenanceWindowList(CDBU* db, int64_t now, std::vector<MaintenanceWindow>* out);
// Devices in an open window at now; *global for a window over every device.
int DevicesInMaintenance(CDBU* db, std::vector<int64_t>* dids, int64_t now, bool* global);
