// What the built-in catalog lists say a sensor type starts with (interval,
// operator, warning and critical, WMI address), and the writes that put those
// values on a device's sensor: its default thresholds, and the refresh of a
// built-in type's stored defaults at start. Not the catalog seed itself.
#pragma once

#include <cstdint>
#include <string>

class CDBU;

// The built-in values of one sensor code; found false for any other code.
struct BuiltinDefaults {
  int32_t interval = 60;
  std::string op;  // may be empty: ">" is meant
  int32_t warnSet = 0;
  double warn = 0;
  int32_t critSet = 0;
  double crit = 0;
  std::string wmiClass;
  std::string wmiProperty;
  std::string wmiFilter;
  bool found = false;
};

// Looks the code up in the WMI list with own namespaces, then the SNMP and
// WMI list, then the settings-driven list; the first exact match answers.
BuiltinDefaults BuiltinSensorDefaults(const std::string& code);

// One default threshold row (is_default 1) on the sensor; op ">" when empty;
// the value is written with "%g". Failures are not reported.
void InsertDefaultThreshold(int64_t dpid, const std::string& op, double value, CDBU* db, const char* severity);

// Gives the device's lowest primary sensor of type pid the built-in warning
// and critical thresholds of its code, unless it has default thresholds
// already.
void ApplyBuiltinDefaultThresholds(CDBU* db, int64_t did, int64_t pid);

// Puts the built-in interval and threshold values of code back on the stored
// type, and when did is positive on that device's sensors of the type
// (operator-set thresholds untouched). Rows changed; 0 for a code that is not
// built in; -1 without a database or code.
int RefreshBuiltinSensorDefaults(CDBU* db, const std::string& code, int64_t did);
