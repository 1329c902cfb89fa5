// The pieces of the self-monitoring collector that its tests and the
// start-up reach: the machine and process figures, the application-state
// rows of the disk-full projection, and the count of active alerts. The
// collector itself (SelfMonitor) is declared with the other start-up
// collectors in collectors/net/service_collectors.h.
#pragma once

#include <cstdint>
#include <string>

class CDBU;

// Busy percent of the machine's processors since the previous call (0..100);
// false on the first call of the process, when the counters cannot be read
// or no time passed. Process-wide, under its own lock.
bool CpuPercent(double* out);
// Used percent of physical memory (total less available); false when it
// cannot be read.
bool MemoryPercent(double* out);
// This process's resident set in bytes; false when it cannot be read.
bool WorkingSetBytes(uint64_t* out);
// Forgets the previous processor sample (tests begin with a first call).
void ResetCpuSampler();

// The text stored under a fixed key: 1 found, 0 absent (value empty), -1
// when the query failed or there is no database.
int AppStateGet(CDBU* db, const char* key, std::string* value);
// Stores the text under the key (update, else insert): 0 or -1.
int AppStateSet(const char* key, CDBU* db, const std::string& value);
// Alerts whose state is 'active'; -1 when the query failed.
int64_t CountActiveAlerts(CDBU* db);
// The disk-full baseline (time, free bytes, volume) as one transaction; a
// failing step rolls all three back and is not reported further.
void SaveDiskSnapshot(const std::string& volume, CDBU* db, int64_t now, uint64_t freeBytes);
