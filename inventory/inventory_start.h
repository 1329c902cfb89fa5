// What the start-up asks of the device inventory: its tables beyond the
// product schema, the built-in seeds, the server's own device, the
// probe-health devices and their collector.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collect/collector_registry.h"
#include "inventory/devices/builtin/probe_health_collector.h"
#include "inventory/devices/builtin/probe_health_devices.h"
#include "inventory/devices/builtin/self_device.h"
#include "inventory/devices/ingest_store.h"

class CDBU;

int UpgradeExistingTables(CDBU* db);
int SeedDeviceTypes(CDBU* db);
int SeedCatalog(CDBU* db);
// Leaves a notice text in *text (empty when there is nothing to say); the
// number of intervals rewritten, -1 without a database.
int NormalizePollIntervalsOnce(std::string* text, CDBU* db, int64_t now);
int SeedDefaultEventRules(CDBU* db);
