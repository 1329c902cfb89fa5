// Small integer values of the product's durable application state
// (nrvn_s_appstate), read and written by fixed key names, and the durable
// start of the run history that only ever moves earlier. Not a general
// settings store.
#pragma once

#include <cstdint>

class CDBU;

// Times before this (2020-01-01 UTC) count as a clock fault.
constexpr int64_t kWatchSanityFloor = 1577836800;

// The value; 0 when absent, empty or on failure.
int64_t AppStateGetInt64(CDBU* db, const char* key);
// 1 found (value set), 0 absent or empty, -1 when the query failed.
int AppStateReadInt64(const char* key, CDBU* db, int64_t* value);
// Updates or inserts; 0 or -1.
int AppStateSetInt64(CDBU* db, const char* key, int64_t value);
// Lowers "watch_since_v1" to start when start is earlier (or none is
// stored); starts before the sanity floor are ignored. 0 or -1.
int LowerDurableWatchSince(CDBU* db, int64_t start);
