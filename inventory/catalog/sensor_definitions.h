// Operator-defined sensor types: the draft the device page fills, its length
// check and the check of its code against the characters series keys are
// joined with, creation with address row and default thresholds in one
// transaction, lookup by code, and removal; the start's word on stored codes
// that hold such a character. Built-in types are the seed's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDBU;

// One default threshold of a draft.
struct DraftThreshold {
  std::string severity;
  std::string op;
  std::string value;
  std::string value2;
  int32_t durationSeconds = 0;
  int32_t triggerCount = 0;
};

// A new sensor type as the operator's form gives it.
struct SensorDefinitionDraft {
  std::string code;
  std::string name;
  std::string description;
  std::string method;
  std::string valueType;
  std::string unit;
  int32_t pollInterval = 0;
  std::string oid;
  std::string indexOid;
  int32_t walk = 0;
  int32_t maxRepetitions = 0;
  std::string wmiNamespace;
  std::string wmiClass;
  std::string wmiProperty;
  std::string wmiFilter;
  std::string wql;
  std::string settings;
  std::vector<DraftThreshold> thresholds;
  std::string category;
  std::string subcategory;
};

// False with the label and limit of the first field that is too long.
bool CheckSensorDefinitionLengths(const SensorDefinitionDraft& draft, std::string* label, unsigned* limit);

// The sentence refusing a code that holds a character the service joins
// series keys with: "@" (before the sensor id of a sensor's own series, a
// vantage's probe, an overrun's companions) or ":" (before an instance)
// anywhere, "?", "!" or "~" (the marker series) first. Such a code could
// name another sensor's series. Empty when the code may be used.
std::string SensorCodeSeriesProblem(const std::string& code);
// One start line for each stored definition whose code holds such a
// character (it keeps its code: nothing is renamed), or one saying the
// codes could not be read; nothing when every code may be used.
void StoredSensorCodeNotices(CDBU* db, std::vector<std::string>* notices);

// 0 with the new pid in *pid (may be null), -1 on a refusal or failure; each
// refusal prints one "[paramedit]" line.
int CreateSensorDefinition(CDBU* db, const SensorDefinitionDraft& draft, int64_t createdBy, int64_t* pid);

// 0 when removed (or built-in, which is never removed), -1 when in use or on
// failure. Prints nothing.
int DeleteSensorDefinition(CDBU* db, int64_t pid);

// 1 found (with *pid), 0 no such code, -1 when the query fails.
int SensorTypeIdByCode(CDBU* db, const std::string& code, int64_t* pid);
