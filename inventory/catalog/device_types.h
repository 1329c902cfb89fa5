// The built-in device types of nrvn_s_device_type and the process-wide cache
// that turns a type code ("router") into its dtid. Seeding is declared with
// the other start-up seeds in inventory/inventory_start.h. Classification of
// devices into types is discovery's business, not this file's.
#pragma once

#include <cstdint>
#include <string>

class CDBU;

// Refills the cache from the table; nothing happens for a null database. A
// failed read leaves the cache as it was (unloaded when it never loaded).
void LoadDeviceTypeNames(CDBU* db);

// The dtid of a type code (exact, case-sensitive), loading the cache on first
// use; 0 for an empty code or one that is not in the table.
int64_t DeviceTypeIdByName(CDBU* db, const std::string& code);

// Test seam: empties the cache and marks it unloaded.
void ForgetDeviceTypeNamesForTest();
