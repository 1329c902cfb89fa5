// Random posted fields (split at NUL bytes, in the order rsid, rname,
// rtype, period, at_hour, dow, dom, did, ncid, enabled) through the report
// schedule form's hand parsing; aborts when a form the save rules accept
// breaks them (a name that is empty or past 128 UTF-16 units, a type or
// period that is not one of the words, an hour outside 0-23, a channel id
// not above 0), when enabled is not 0 or 1, or when a 32-bit field's value
// does not read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "reports/schedules/schedule_form.h"
#include "service/text/utf16_units.h"

namespace {

const char* const kNames[] = {"rsid", "rname", "rtype", "period", "at_hour", "dow", "dom", "did", "ncid", "enabled"};

std::string Field(void* context, const char* name) {
  const std::string* parts = static_cast<const std::string*>(context);
  for (int i = 0; i < 10; ++i) {
    if (strcmp(kNames[i], name) == 0) return parts[i];
  }
  abort();  // the parser asked a field the form does not have
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string parts[10];
  int at = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && at < 9) {
      ++at;
      continue;
    }
    parts[at].push_back(static_cast<char>(data[i]));
  }
  ScheduleForm form;
  ParseScheduleForm(Field, parts, &form);
  if (form.enabled != 0 && form.enabled != 1) abort();
  if ((form.enabled == 1) != (parts[9] == "1")) abort();
  if (form.rname != parts[1] || form.rtype != parts[2] || form.period != parts[3]) abort();
  const std::string refusal = ScheduleFormRefusal(form);
  if (refusal.empty()) {
    if (form.rname.empty() || Utf16Length(form.rname) > 128) abort();
    if (!IsScheduleType(form.rtype) || form.rtype == "alerts" || !IsSchedulePeriod(form.period)) abort();
    if (form.at_hour < 0 || form.at_hour > 23 || form.ncid <= 0) abort();
  } else if (refusal != "bad_args" && refusal != "name_too_long") {
    abort();
  }
  if (refusal == "name_too_long" && Utf16Length(form.rname) <= 128) abort();
  if (ScheduleFormInt32(std::to_string(form.dow)) != form.dow) abort();
  if (ScheduleFormInt32(std::to_string(form.at_hour)) != form.at_hour) abort();
  return 0;
}
