// The guids of the inventory rows the service owns (its Self-Monitor group,
// its own device, one probe-health device per remote probe, the Retired
// group), how lists and counts leave them out, and the lookups of the
// server's own device and of a probe's health device.
// Not here: creating or equipping those rows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CDBU;

constexpr char kSelfMonitorGroupGuid[] = "norvane-group-0000000000000000000000";
constexpr char kSelfDeviceGuid[] = "norvane-self-00000000000000000000000";
constexpr char kRetiredGroupGuid[] = "norvane-retired-00000000000000000000";
// The Retired group's place among the top-level rows: after every other.
constexpr int32_t kRetiredGroupSequence = 2000000000;

bool IsBuiltinDeviceGuid(std::string_view guid);
// "COALESCE(<alias>.guid,'') NOT LIKE 'norvane-%'" (no alias: plain guid).
std::string BuiltinDeviceFilterSql(const char* alias);
bool IsBuiltinDevice(CDBU* db, int64_t did);
// 1 with *did, 0 not created yet, -1 the query failed or no database.
int SelfDeviceId(CDBU* db, int64_t* did);
// "norvane-probe-" and the first 11 SHA-256 bytes of the probe guid in hex.
std::string ProbeHealthDeviceGuid(std::string_view probeGuid);
// 1 with *did, 0 none, -1 database failure.
int ProbeHealthDeviceId(CDBU* db, int64_t* did, int64_t pbid);

// First column (the last row's when several); 0 / empty on no row, failure
// or no database. One attempt.
int64_t QueryInt64OrZero(CDBU* db, const std::string& sql);
std::string QueryTextOrEmpty(CDBU* db, const std::string& sql);
std::string TrimTrailingBlanks(std::string_view text);  // spaces and tabs
std::string TrimTrailingSpaces(std::string_view text);  // spaces only
