// The hand parsing of a posted report schedule: its fields read from texts
// and the save rules, as pure functions of the texts (the fuzz target
// builds from this file and the integer reader alone).
#pragma once

#include <cstdint>
#include <string>

struct ScheduleForm {
  int64_t rsid = 0;
  std::string rname;
  std::string rtype;
  std::string period;
  int32_t at_hour = 0;
  int32_t dow = 0;
  int32_t dom = 0;
  int64_t did = 0;
  int64_t ncid = 0;
  int32_t enabled = 0;
};

// The text of one posted field ("" when absent).
using ScheduleFieldFn = std::string (*)(void* context, const char* name);

// Reads the ten fields: decimal fields take their leading digits (a sign
// allowed; 0 without digits; 32-bit ones saturate), enabled is 1 exactly
// for the text "1".
void ParseScheduleForm(ScheduleFieldFn field, void* context, ScheduleForm* out);
// A decimal field's value, saturated to the 32-bit range.
int32_t ScheduleFormInt32(const std::string& text);
// "" when the schedule may be saved, else "name_too_long" (more than 128
// UTF-16 units) or "bad_args" (empty name, a type or period that is not
// one of the words, at_hour outside 0-23, ncid not above 0).
const char* ScheduleFormRefusal(const ScheduleForm& form);
// The types a schedule may carry ("alerts" has no scheduled form) and the periods.
bool IsScheduleType(const std::string& type);
bool IsSchedulePeriod(const std::string& period);
