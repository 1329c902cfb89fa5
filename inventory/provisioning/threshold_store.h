// The alert thresholds of sensors as the console edits them: the rows in
// force (a sensor's own enabled rows, else its definition's defaults), a
// reset to those defaults, and the one-transaction save of a whole set.
// Every value from a user or another row is bound.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDBU;

// One level of a set: not set, or a value (sigma for the unusual levels)
// with its sustain in seconds.
struct ThresholdSetLevel {
  bool set = false;
  double value = 0;
  int64_t sustain_s = 0;
};

// One stored row, as read for a save.
struct ThresholdEditRow {
  std::string severity, op, value, value2;
  int64_t duration_s = 0;
  int64_t trigger_count = 0;
};

// What one save writes: the fixed levels with one operator, the unusual
// ("~") levels, and rows of other operators written back unchanged.
struct ThresholdSet {
  std::string op = ">";
  ThresholdSetLevel warning, critical, unusual_warning, unusual_critical;
  std::vector<ThresholdEditRow> kept;
};

// The rows in force for dpid into rows (own set when they are its own
// enabled rows). 0, or -1 with rows empty when a query failed. The caller
// holds the database's sequence lock.
int ReadThresholdsInForce(CDBU* db, std::vector<ThresholdEditRow>* rows, int64_t dpid, bool* own);
// Deletes every own row of the sensor (it falls back to its definition's
// defaults). 0 or -1.
int ResetSensorThresholds(CDBU* db, int64_t dpid);
// Replaces all of the sensor's rows by the set in one transaction under the
// sequence lock (recursive: a caller that read the rows in force under its
// own hold keeps it). 0 or -1 (nothing changed).
int SaveThresholdSet(CDBU* db, const ThresholdSet& set, int64_t dpid);
