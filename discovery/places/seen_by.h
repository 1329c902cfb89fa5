// Who saw a device in discovery, and when last: the sightings summary of its
// endpoint rows, its short and long texts, and the age text ("5 m ago") the
// console uses for every time. Not the endpoint rows themselves.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "discovery/places/probe_places.h"

class CDBU;
struct DiscoveredEndpointRow;

struct Sighting {
  int64_t pbid = 0;
  int64_t at = 0;
};

// The probes hold no server id, each pbid once, ascending, each with its
// latest time.
struct SeenBySummary {
  bool server_seen = false;
  int64_t server_at = 0;
  std::vector<Sighting> probes;
};

// A missing summary is ignored; pbid 0 and 1 update the server part.
void SeenByAdd(SeenBySummary* summary, int64_t pbid, int64_t at);
bool SeenByHasServer(const SeenBySummary& summary);
bool SeenByHasProbes(const SeenBySummary& summary);
// The one probe when only a single probe (and not this server) saw it, else 0.
int64_t SeenBySingleProbe(const SeenBySummary& summary);
// Rebuilds the summary from the rows; the number of rows.
int SeenByFromEndpoints(SeenBySummary* summary, const std::vector<DiscoveredEndpointRow>& rows);
// This server first as pbid 1 (when seen), then the probes by pbid.
void SeenByFlatten(const SeenBySummary& summary, std::vector<Sighting>* out);

// Every device's sightings: 1 rows read, 0 none, -1 without db or when the
// query failed (map empty).
int ReadEndpointsByDevice(CDBU* db, std::map<int64_t, SeenBySummary>* out);

// "—" for then <= 0, "0 s ago" for then >= now, then seconds, minutes,
// hours with minutes, or days with hours.
std::string AgeText(int64_t then, int64_t now);
// The first time after now at which AgeText(then, t) reads otherwise than
// AgeText(then, now); INT64_MAX when it never does.
int64_t AgeTextChangesAt(int64_t then, int64_t now);
// "this server (2 m ago) · probe 7 (1 h 05 m ago)"; empty for no sightings.
std::string SeenByDetailText(const SeenBySummary& summary, const ProbeList& probes, int64_t now);
// "seen by a + b + c +2 more"; empty when no probe saw it.
std::string SeenByShortText(const SeenBySummary& summary, const ProbeList& probes);
// The first time after now at which SeenByDetailText reads otherwise.
int64_t SeenByDetailTextChangesAt(const SeenBySummary& summary, int64_t now);
