// The country database: the process-wide, read-only copy of
// dbip-country-lite.mmdb (a MaxMind DB file) read whole once at start-up,
// the address classes given before any lookup, the lookups, the country
// totals of a list of talkers and the texts and JSON fragments the pages and
// reports build from them. The file reader itself is mmdb_image.h's.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The figures of the loaded file; all zero and empty unless loaded.
struct CountryDatabaseStatus {
  int64_t build_epoch = 0;
  uint32_t node_count = 0;
  uint32_t record_size = 0;
  uint32_t ip_version = 0;
  uint32_t format_major = 0;
  uint32_t format_minor = 0;
  std::string database_type;
  std::string description;  // the "en" description; empty when absent
  uint64_t file_size = 0;
};

// An empty status record: every number 0, every text empty.
void CountryDatabaseStatusInit(CountryDatabaseStatus* status);

// Address classes.
constexpr int kAddressUnknown = 0;
constexpr int kAddressPublic = 1;
constexpr int kAddressPrivate = 2;
constexpr int kAddressLoopback = 3;
constexpr int kAddressLinkLocal = 4;
constexpr int kAddressMulticast = 5;
constexpr int kAddressReserved = 6;

// kind: 1 a country was found, 2 to 6 the address class, -1 a public
// address but no loaded database, 0 unknown (unparsable, no entry, or a
// record that could not be decoded or had no valid code).
struct CountryResult {
  int32_t kind = 0;
  std::string code;       // two upper-case letters; empty unless kind is 1
  std::string name;       // the English name, or the code when it has none
  std::string continent;  // may be empty
};

// One line of the country totals.
struct CountryRow {
  std::string key;  // a country code or a class key word
  uint64_t bytes = 0;
  uint64_t addrs = 0;
};

// Reads the file once per process: 1 loaded, -1 present but unusable (the
// detail says why in one sentence), 0 absent (the detail names a dated file
// beside it, or is empty). Later calls answer the first state without
// reading. status and detail may be null.
int CountryDatabaseOpen(CountryDatabaseStatus* status, const char* path, std::string* detail);
// The start-up log line of that state (no newline).
std::string CountryDatabaseStartLine(const std::string& path, int state, const CountryDatabaseStatus& status,
                                     const std::string& detail);
// Copies the status and returns the state.
int CountryDatabaseStatusGet(CountryDatabaseStatus* status);
// Forgets the file read, so that the next open reads as a new process's
// first would: for tests that run one after another in one process (no
// look-up may run beside it).
void CountryDatabaseForget();

CountryResult CountryLookup(const std::string& address);
// The country code, or "private", "loopback", "link-local", "multicast",
// "reserved", "nodb" or "unknown".
std::string CountryKeyOf(const CountryResult& result);
// Sums bytes and addresses per key, largest bytes first (ties by key); the
// names seen by code, in code order. Outputs may be null.
void CountryTotalsFromTalkers(const std::vector<std::string>& addresses, const std::vector<uint64_t>& bytes,
                              std::vector<CountryRow>* rows,
                              std::vector<std::pair<std::string, std::string>>* names);

// ,"geo":{...}: the database's state, release and credit, the names given
// and the address (left out when null).
std::string CountryDbStateJson(const std::vector<std::pair<std::string, std::string>>& names,
                               const std::string* address);
// ,"countries":{...}: the figures of the country rows; complete bytes below
// 0 is written as null.
std::string CountryRowsJson(int32_t topN, uint64_t sampleBytes, uint64_t sampleAddrs, int64_t completeBytes,
                            const std::vector<CountryRow>& rows, uint64_t bytesBeyondCap, uint64_t addrsBeyondCap);
// True unless the type and description name another provider.
bool CountryDbIsDbIp(const CountryDatabaseStatus& status);
// The UTC date of the seconds, "YYYY-MM-DD".
std::string CountryDbBuildDate(int64_t epoch);
// The text in plain ASCII: Latin letters without their marks, typographic
// quotes and dashes as their ASCII forms, anything else "?".
std::string AsciiFoldUtf8(const std::string& text);
// Quote, backslash and control bytes escaped; other bytes unchanged.
std::string CountryJsonEscape(const std::string& text);
