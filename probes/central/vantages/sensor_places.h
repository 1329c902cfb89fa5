// Where a sensor is polled from: its own place (the device's owner, or this
// server) and up to three added vantages, rows of nrvn_s_device_parameter
// whose primary_dpid names it and whose vantage_pbid is the probe that polls
// them. The reads of a sensor's places, the candidate places with why each
// is or is not offered, the addition of a vantage and the JSON of the
// sensor page's vantage dialog. Not the plan bumps and audit rows the pages
// write after a change (pages/device/).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "probes/central/plans/plan_versions.h"

class CDBU;

constexpr int32_t kSensorPlaceCap = 4;

// One sensor row with its device's facts.
struct SensorPlaceRow {
  int64_t dpid = 0;
  int64_t did = 0;
  int64_t pid = 0;
  int64_t primary_dpid = 0;
  int64_t vantage_pbid = 0;
  int64_t monitored_by = 0;
  std::string code;
  std::string method;
  std::string guid;
  std::string node_kind;
  int64_t is_monitored = 0;
  int64_t source_device_type_id = 0;
  int64_t cid = 0;
  int64_t poll_interval = 0;
  std::string config_override;
};

struct SensorPlace {
  int64_t dpid = 0;  // the row that polls from that place
  int64_t pbid = 0;  // 1 this server
  bool primary = false;
  std::string name;
};

// A primary sensor with all its places: the primary's first, then the added
// vantages in dpid order.
struct SensorPlaces {
  int64_t dpid = 0;
  int64_t did = 0;
  int64_t pid = 0;
  int64_t device_place = 1;
  std::string code;
  std::string method;
  std::string guid;
  std::string node_kind;
  int32_t is_monitored = 0;
  std::vector<SensorPlace> places;
};

struct PlaceProbe {
  std::string name;
  std::string status;
  int64_t paused = 0;
  int64_t is_local = 0;
};
using PlaceProbes = std::map<int64_t, PlaceProbe>;

// One candidate place for a new vantage.
struct PlaceOption {
  int64_t pbid = 0;
  std::string name;
  std::string kind;  // "local" (pbid 1) or "probe"
  bool offered = false;
  std::string reason;  // "method", "never tried", "not reached" or empty
  std::string why;
  std::string mark;  // "paused", "offline" or empty
  std::string verdict;
  std::string line;
};

struct PlaceChangeOutcome {
  int64_t dpid = 0;      // the primary
  int64_t new_dpid = 0;  // the added row
  int64_t pbid = 0;      // the target
  int32_t places = 0;
  std::string name;
  std::string code;  // "cap", "place", "central", "unknown" or a reason word
  std::string message;
};

// 1 found, 0 no such sensor, -1 a database error.
int LoadSensorPlaceRow(CDBU* db, SensorPlaceRow* out, int64_t dpid);
// 1, or -1 on a database error.
int LoadPlaceProbes(CDBU* db, PlaceProbes* out);
// "this server", the probe's name, "probe N" or "probe N (deleted)";
// capitalised for the start of a sentence.
std::string PlaceName(const PlaceProbes& probes, int64_t pbid, bool capitalised);
// 1; 0 no database, dpid not positive, no such sensor or a vantage of a
// vantage; -1 no probe map or a database error. A vantage's primary is
// loaded in its place.
int BuildSensorPlaces(CDBU* db, SensorPlaces* out, int64_t dpid, PlaceProbes* probes);
// The candidate places of a new vantage: 1, or -1 (no database or list, no
// primary, a database error). A central-only method gives note "central".
int SensorPlaceOptions(CDBU* db, const SensorPlaces& places, int64_t now, std::vector<PlaceOption>* options,
                       std::string* note);
// 1 added; -2 bad arguments or no such sensor; -3 a read error; -4 four
// places already ("cap"); -5 refused (code and message); -6 not saved.
// Additions are serialised process-wide.
int AddSensorPlace(CDBU* db, PlaceChangeOutcome* outcome, int64_t dpid, int64_t target, int64_t now);
// 1 found, 0 none (or no database, dpid not positive), -1 error; the outputs
// are optional and set to 0 first.
int ReadSensorLink(CDBU* db, int64_t dpid, int64_t* primaryDpid, int64_t* vantagePbid);
// The added vantages of a primary, in dpid order: 1, or -1 on error.
int ListVantageCopies(CDBU* db, std::vector<int64_t>* dpids, int64_t primaryDpid);
// The device's added vantages polled by pbid: 1, or -1 on error.
int ListProbeVantageCopies(CDBU* db, std::vector<int64_t>* dpids, int64_t did, int64_t pbid);
// {"ok":true,"dpid":..,"did":..,"code":..,"method":..,"cap":4,"used":..,
// "places":[..],"candidates":[..](,"refused":..)}.
std::string SensorVantageJson(const SensorPlaces& places, const std::vector<PlaceOption>& options,
                              const std::string& refused);
