// The export report, its titles and the head-line split of the PDF export.
#include "reports/console/report_export.h"

const char* ReportExportTitle(const std::string& type) {
  if (type == "sensors") return "Sensor performance";
  if (type == "traffic") return "Traffic summary";
  if (type == "digest") return "Events & notifications";
  return "Availability & alerts";
}

const char* ReportExportFileWord(const std::string& type) {
  if (type == "sensors") return "sensors";
  if (type == "traffic") return "traffic";
  if (type == "digest") return "digest";
  return "availability";
}

int RenderReportForExport(const TextReportContext& context, const std::string& type, int64_t did, int64_t from,
                           int64_t to, const std::string& title, std::string* text, int64_t floor,
                           const std::vector<AvailabilityReportRow>* rows, ReportCoverageFacts* facts) {
  text->clear();
  if (facts) ReportCoverageFactsClear(facts);
  ReportSchedule report;
  report.rsid = 0;
  report.did = did;
  report.ncid = 0;
  report.last_sent_at = 0;
  report.rname = title;
  report.rtype = type;
  report.period = "daily";
  report.at_hour = 0;
  report.dow = 0;
  report.dom = 1;
  report.enabled = 1;
  std::string subject;
  return BuildTextReport(context, report, from, to, floor, &subject, text, rows, facts);
}

void SplitReportHeadLine(const std::string& text, std::string* subtitle, std::string* body) {
  subtitle->clear();
  const size_t lf = text.find('\n');
  if (lf == std::string::npos) {
    *body = text;
    return;
  }
  const std::string first = text.substr(0, lf);
  const size_t dash = first.find(" -- ");
  if (dash != std::string::npos) *subtitle = first.substr(dash + 4);
  *body = lf + 2 <= text.size() ? text.substr(lf + 2) : std::string();
}
