// The server's own device: the built-in "Self-Monitor" group and the
// "Norvane server" device in it, created when missing and repaired when an
// operator changed them, equipped with the "self" sensors that fit where the
// database, the time-series store and the log lie; misplaced "self" and
// "probehealth" sensors removed; the service's own device-less incidents
// handed to it. Not the "self" collector.
#pragma once

#include <cstdint>
#include <string>

class CDBU;

// Where the server keeps its data, for the disk sensors of its own device.
struct nv_self_device_paths_t {
  std::string tsdbFolder;
  std::string databaseFile;  // SQLite only, else empty
  std::string logsFolder;
  int32_t databaseIsServer = 0;  // 1 for MySQL and MS SQL Server
};

// 0 when the group and the device exist afterwards, -1 otherwise. paths may
// be null (the first call of a start, before the folders are set up); now
// of 0 or less is the current time.
int EnsureSelfDevice(const nv_self_device_paths_t* paths, CDBU* db, int64_t now);
// Gives the device's default thresholds of the slow-moving "self" sensors a
// duration where they have none.
void SeedSelfThresholdDurations(CDBU* db, int64_t did);
