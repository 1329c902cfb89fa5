// One sensor offered to the operator before it is attached (by the enable
// preview or as an availability source), in the shape the device page writes
// as JSON. Data only.
#pragma once

#include <cstdint>
#include <string>

struct SensorCandidate {
  int64_t pid = 0;
  std::string code;
  std::string name;
  std::string method;
  std::string source;     // "type", "avail", "role:<role>" or "mssql:<instance>"
  int32_t interval = 0;
  int32_t is_avail = 0;
  int32_t checked = 0;
  std::string probe;      // reach test: "untested", "ok", "failed"
  std::string role;       // "reach" or "reach_value" for availability sources
  int32_t undetected = 0;
  std::string note;
};

// A sensor type as the catalog queries of provisioning read it.
struct SensorTypeRow {
  int64_t pid = 0;
  std::string method;
  int32_t default_interval = 0;
  std::string code;
  std::string name;
};
