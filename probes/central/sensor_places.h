// Where a sensor is polled from, as the central side of the remote probes
// sees it: the plan versions a change of a device's sensors raises so that
// the probes concerned fetch new plans, and the reads of a sensor's place
// and of the places it is also monitored from (rows whose primary_dpid names
// it). Until the remote probes are built the plan bumps are stand-ins that
// answer 0 and say once that they are not built; the reads run for real.
// Not here: what a place change does to the sensors (pages/device/).
#pragma once

#include <cstdint>
#include <vector>

class CDBU;

// Raises the plan version of the remote probes that poll the device or one
// of its sensors. 0, 1 bad arguments, -1 failed. A stand-in: 0.
int BumpProbePlanForDevice(CDBU* db, int64_t did);
// The same for the device of one sensor; call while its row still exists.
int BumpProbePlanForSensor(CDBU* db, int64_t dpid);
// Every remote probe re-plans. 0 or -1.
int BumpProbePlanAll(CDBU* db);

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
