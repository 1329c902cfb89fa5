// Where a sensor is polled from, as the central side of the remote probes
// sees it: the reads of a sensor's place and of the places it is also
// monitored from (rows whose primary_dpid names it), with the plan bumps a
// change of them calls (plans/plan_versions.h). Not here: what a place
// change does to the sensors (pages/device/).
#pragma once

#include <cstdint>
#include <vector>

#include "probes/central/plans/plan_versions.h"

class CDBU;

// -1 read failure, 0 no such sensor, 1 found (outputs set; the others 0).
int ReadSensorVantageRow(CDBU* db, int64_t dpid, int64_t* primaryDpid, int64_t* vantagePbid);
// The places the sensor is also monitored from, in dpid order. 1, or -1 on a
// read failure; dpid not above 0 gives 1 and an empty list.
int ListAddedVantages(CDBU* db, std::vector<int64_t>* dpids, int64_t dpid);

#include <string>

// A sensor and the places it is polled from: its own row first, then one
// entry per added vantage in dpid order.
struct SensorPlace {
  int64_t dpid = 0;
  int64_t pbid = 0;  // 1 this server
  std::string name;
  bool primary = false;
};
struct SensorPlaces {
  int64_t dpid = 0;
  int64_t did = 0;
  std::string code;
  std::string method;
  std::string guid;
  std::string node_kind;
  std::vector<SensorPlace> places;
};
// One place that could poll the sensor.
struct PlaceOption {
  int64_t pbid = 0;
  std::string name;
  std::string kind;  // "server" or "probe"
  bool offered = false;
  std::string why;
  std::string reason;
  std::string mark;
  std::string verdict;
  std::string line;
};
struct PlaceChangeOutcome {
  int64_t dpid = 0;
  int32_t places = 0;
  std::string name;
  std::string why;
  std::string message;
};
constexpr int32_t kSensorPlaceCap = 4;

// 1 loaded, 0 no such sensor, -1 a read failure. The primary of an added
// vantage is loaded in its place.
int LoadSensorPlaces(CDBU* db, SensorPlaces* out, int64_t dpid);
// 1 listed, -1 the places could not be read. While the remote probes are
// not built, this server is the one place offered, and not while it polls
// the sensor already.
int SensorPlaceOptions(CDBU* db, const SensorPlaces& places, int64_t now, std::vector<PlaceOption>* options,
                       std::string* refusal);
// {"ok":true,"dpid":N,"did":N,"code":"..","method":"..","cap":4,"used":N,
// "places":[..],"candidates":[..]} (,"refused":"..") ,"seats":"<note>"}.
std::string SensorVantageJson(const SensorPlaces& places, const std::vector<PlaceOption>& options,
                              const std::string& refusal, const std::string& note);
// 1 added; -2 no such sensor; -3 read failure; -4 cap reached; -5 not
// offered (outcome's why and message). While the remote probes are not
// built, nothing is offered: -5 with "place" when that place polls the
// sensor already, else "unknown".
int AddSensorPlace(CDBU* db, PlaceChangeOutcome* outcome, int64_t dpid, int64_t pbid, int64_t now);
// The device's added vantages at place pbid, in dpid order. 1, or -1 on a
// read failure; did or pbid not above 0 gives 1 and an empty list.
int ListAddedVantagesAt(CDBU* db, std::vector<int64_t>* dpids, int64_t did, int64_t pbid);
