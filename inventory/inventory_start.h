// What the start-up asks of the device inventory: its tables beyond the
// product schema, the built-in seeds, the server's own device, the
// probe-health devices and their collector. Until the inventory is built,
// stand-ins that change nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inventory/devices/ingest_store.h"
#include "poll/collect/collector_registry.h"

class CDBU;

// Paths the server's own device reports.
struct nv_self_device_paths_t {
  std::string tsdbFolder;
  std::string databaseFile;  // SQLite only, else empty
  std::string logsFolder;
};

int UpgradeExistingTables(CDBU* db);
int SeedDeviceTypes(CDBU* db);
int SeedCatalog(CDBU* db);
// Leaves a notice text in *text (empty when there is nothing to say).
void NormalizePollIntervalsOnce(std::string* text, CDBU* db, int64_t now);
int SeedDefaultEventRules(CDBU* db);
int EnsureSelfDevice(const nv_self_device_paths_t* paths, CDBU* db, int64_t now);
int SyncProbeHealthDevices(CDBU* db, int64_t now);

// The collector of "probehealth"; its context is the CDBU.
int CollectProbeHealth(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings);
