// The time-series keys of a sensor: its value series (its own among sensors
// of one definition on one device, and a vantage copy's) and the derived
// marker series for failed polls, missing instances, overruns with their
// companions, and skipped polls. Pure functions, and the SQL of the one
// fact a key needs beyond its sensor row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Every sensor row has a series of its own, also where one definition is
// attached to a device more than once (an instance each, a label each): of
// the device's rows of the definition that are not vantage copies, the one
// made first (the lowest dpid) keeps the definition's code as its key, and
// with it the history stored under the code before; every other one's key
// is the code + "@s" + its dpid. A vantage copy's key is its primary's with
// "@v" and its probe (VantageSeriesKey).
//
// seriesDpid is what SensorSeriesDpidSql answers for the row: 0 for a row
// that keeps the code, else the dpid its key names.
std::string SensorSeriesKey(std::string_view code, int64_t seriesDpid, int64_t vantagePbid, int64_t primaryDpid);
// The SQL expression of seriesDpid over the sensor row of the query named
// alias (its did, pid, dpid and primary_dpid), in every dialect.
std::string SensorSeriesDpidSql(std::string_view alias);
// The key a sensor's outcomes wait under in the remote results store and its
// journal (what a probe ships, what the push API takes): its series key
// without the vantage part, since the store keeps each probe's outcomes
// apart by the probe's id. The sensor that keeps the code has the code.
std::string RemoteSensorKey(std::string_view code, int64_t seriesDpid);
// The same for an outcome a probe shipped with the series id its plan gave
// the sensor (0: the code's own); an id above any sensor's names none.
std::string ShippedSensorKey(std::string_view code, uint64_t seriesId);
// The one character that joins a code to what names a sensor's own series
// or its place ("@s", "@v" and the overrun companions): a definition code
// holding it could name another sensor's series, and is refused.
constexpr char kSeriesKeySeparator = '@';
std::string VantageSeriesKey(std::string_view key, int64_t vantagePbid, int64_t primaryDpid);
std::string ErrorMarkerKey(std::string_view key);
std::string InstanceErrorMarkerKey(std::string_view key, std::string_view instance);
std::string OverrunMarkerKey(std::string_view key);
std::string OverrunIntervalKey(std::string_view key);
std::string OverrunOwnKey(std::string_view key);
std::string OverrunByKey(std::string_view key);
std::string SkipMarkerKey(std::string_view key);
std::string SkipMarkerDpKey(std::string_view key);
