// Reading and checking a posted report schedule.
#include "reports/schedules/schedule_form.h"

#include "reports/api/report_query.h"
#include "service/text/utf16_units.h"

namespace {

constexpr size_t kNameMaxUnits = 128;

int64_t Int64Of(const std::string& text) { return ParseQueryInt64(text.c_str(), 0); }

}  // namespace

int32_t ScheduleFormInt32(const std::string& text) {
  const int64_t v = Int64Of(text);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

bool IsScheduleType(const std::string& type) {
  return type == "availability" || type == "sensors" || type == "traffic" || type == "digest";
}

bool IsSchedulePeriod(const std::string& period) {
  return period == "daily" || period == "weekly" || period == "monthly";
}

void ParseScheduleForm(ScheduleFieldFn field, void* context, ScheduleForm* out) {
  *out = ScheduleForm{};
  out->rsid = Int64Of(field(context, "rsid"));
  out->rname = field(context, "rname");
  out->rtype = field(context, "rtype");
  out->period = field(context, "period");
  out->at_hour = ScheduleFormInt32(field(context, "at_hour"));
  out->dow = ScheduleFormInt32(field(context, "dow"));
  out->dom = ScheduleFormInt32(field(context, "dom"));
  out->did = Int64Of(field(context, "did"));
  out->ncid = Int64Of(field(context, "ncid"));
  out->enabled = field(context, "enabled") == "1" ? 1 : 0;
}

const char* ScheduleFormRefusal(const ScheduleForm& f) {
  if (Utf16Length(f.rname) > kNameMaxUnits) return "name_too_long";
  if (f.rname.empty() || !IsScheduleType(f.rtype) || !IsSchedulePeriod(f.period) || f.at_hour < 0 || f.at_hour > 23 ||
      f.ncid <= 0) {
    return "bad_args";
  }
  return "";
}
