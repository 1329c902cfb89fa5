// What an on-demand test of one sensor found, as the device pages turn it
// into their answer. Data only; filled by TestSensor.
#pragma once

#include <cstdint>
#include <string>

struct SensorTestResult {
  bool read = false;          // the sensor's definition and row were read
  bool ok = false;            // the collector answered with a reading
  bool has_readings = false;
  double first_value = 0;
  int32_t count = 0;          // readings
  std::string method;
  std::string first_label;
  int32_t rc = 0;             // the collector's result
  std::string message;        // a diagnosis verdict, "wmi", or a database-failure sentence
  std::string detail;
  std::string unit;
  int64_t took_ms = 0;        // the whole test
  std::string outcome;        // the reason code ("diag", "not_found", "remote_probe", ...)
  std::string probe_name;
  int32_t interval_s = 0;
  int64_t collect_ms = 0;     // the collection alone
  std::string reason;
  int64_t max_age_s = 0;      // age limit of a remote probe's result
  int32_t note_code = 0;
  int32_t missing_count = 0;
  std::string missing_text;
};
