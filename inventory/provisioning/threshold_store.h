// The alert thresholds of sensors as the console edits them: the rows in
// force (a sensor's own enabled rows, else its definition's defaults), a
// reset to those defaults, and the one-transaction save of a whole set.
// Every value from a user or another row is bound.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDBU;
class CDBUTransaction;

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

// The threshold editor page's record: the sensor as the store reads it (the
// fixed ">"/"<" levels in force, one operator and one sustain), and what the
// editor's controller adds (what a POST did, the display choices).
struct ThresholdPageModel {
  int64_t did = 0, dpid = 0, pid = 0;
  bool found = false;  // the sensor belongs to the device
  std::string device_name, parameter_name, code, unit;
  bool warning_set = false, critical_set = false;
  double warning = 0, critical = 0;
  std::string op = ">";
  int64_t sustain_s = 0;
  bool has_own_rows = false;
  bool saved = false, reset = false;
  std::string message;
  std::string theme;
  bool high_contrast = false, reduced_motion = false;
};

// Fills the model for sensor dpid of device did under the sequence lock: a
// sensor of another device is not found (0). -1 without a database or model
// or when a query failed (the sensor's, or its thresholds': never read as
// none).
int LoadThresholdPage(CDBU* db, ThresholdPageModel* model, int64_t did, int64_t dpid);
// 1 the sensor dpid belongs to device did, 0 it does not, -1 the query
// failed.
int SensorBelongsToDevice(CDBU* db, int64_t did, int64_t dpid);

// The editor's save: the sensor's ">"/"<" levels replaced by the warning and
// critical given (one sustain for both), every other threshold kept; a
// sensor without enabled rows of its own first gets its inherited
// non-">"/"<" defaults as own rows (is_default 1). One transaction under the
// sequence lock; 0 or -1 (nothing changed).
int SaveSensorThresholds(CDBU* db, const std::string& op, int64_t dpid, bool warnSet, double warn, bool critSet,
                         double crit, int64_t sustainS);
int SaveSensorThresholdLevels(CDBU* db, const std::string& op, int64_t dpid, bool warnSet, int64_t warnSustainS,
                              bool critSet, int64_t critSustainS, double warn, double crit);
// One prepared insert of a sensor threshold row through the transaction
// (negative duration and trigger count bound as 0, enabled 1); step names
// the statement in the transaction's failure text. Rows or -1.
int InsertThresholdRow(CDBUTransaction* t, const std::string& severity, int64_t dpid, const std::string& op,
                       const std::string& value, const std::string& value2, int64_t durationS, int64_t triggerCount,
                       int64_t isDefault, const char* step);
