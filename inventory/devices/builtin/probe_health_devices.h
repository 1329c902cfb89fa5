// The probe-health devices: one built-in device per remote probe of the
// probe registry, in the "Self-Monitor" group, kept in step with the
// registry (created, renamed, monitored or not as the probe is enabled,
// equipped with the "probehealth" sensors, given the probe's live offline
// and online incidents, retired when the probe is removed). Not the
// registry itself nor the collector (probe_health_collector.h).
#pragma once

#include <cstdint>
#include <string>

class CDBU;

// 0, or -1 without a database, without the "Self-Monitor" group or when the
// probe list cannot be read (nothing changed then). now of 0 or less is the
// current time. Safe to run from several threads at once.
int SyncProbeHealthDevices(CDBU* db, int64_t now);
// Moves the probe's live device-less offline and online incidents onto its
// probe-health device under the bare keys.
void AdoptProbeAlerts(CDBU* db, const std::string& probeName, int64_t did);
