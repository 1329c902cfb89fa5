// The plain-text reports that schedules deliver and the PDF export lays out:
// a subject and a body of fixed-width lines over a window [from, to), one
// type per call (availability, sensors, traffic, digest). Every section says
// where its figures are incomplete. Also the schedule record they read, the
// line and number helpers and the SERVICE NOT OBSERVING notice.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flows/flow_rows.h"
#include "reports/data/report_data.h"
#include "reports/texts/report_texts.h"
#include "web/server/db_read_failure.h"

class CDBU;
class CEventStore;
class CTsdbStoreSet;
class FlowStore;

// One nrvn_s_report_schedule row joined with its notification channel.
struct ReportSchedule {
  int64_t rsid = 0;
  int64_t did = 0;
  int64_t ncid = 0;
  int64_t last_sent_at = 0;
  std::string rname;
  std::string rtype;
  std::string period;
  std::string ntype;
  std::string nconfig;
  int32_t at_hour = 0;
  int32_t dow = 0;
  int32_t dom = 1;
  int32_t enabled = 0;
};

// What one report reads. Any store may be null; now 0 is the current time.
// reads keeps the first product-database read of the report that failed
// (BuildTextReport gives one of its own when the caller gives none).
struct TextReportContext {
  CTsdbStoreSet* stores = nullptr;
  CDBU* db = nullptr;
  FlowStore* flows = nullptr;
  CEventStore* events = nullptr;
  std::string eventsDbPath;
  int64_t now = 0;
  CDbReadOutcome* reads = nullptr;
};

// Subject "[Norvane] <name> (<type>)"; appends the body. rows: the
// availability rows already computed (or null); facts: filled when given.
// 0, or -1 when a product-database read failed: the body then says what the
// report does not hold, and the subject ends with " -- INCOMPLETE: " and
// the failure's sentence, so that it never reads as a complete report.
int BuildTextReport(const TextReportContext& context, const ReportSchedule& schedule, int64_t from, int64_t to,
                     int64_t floor, std::string* subject, std::string* body,
                     const std::vector<AvailabilityReportRow>* rows, ReportCoverageFacts* facts);

// The row callback of the schedule query (13 columns; user: a vector of
// ReportSchedule). Returns 0.
int CollectReportScheduleRows(void* user, void* row, const unsigned long* lengths, int columns);
// "weekly" 604800, "monthly" 2592000, anything else 86400.
int64_t PeriodSeconds(const std::string& period);

// Formats one line (at most 511 bytes, never cut inside a UTF-8 character)
// and appends it with an LF.
void AppendReportLine(std::string* body, const char* format, ...) __attribute__((format(printf, 2, 3)));
// text cut to at most width bytes at a character boundary and padded with
// spaces to width bytes: the UTF-8-safe form of "%-W.Ws".
std::string ReportColumn(const std::string& text, size_t width);
// The console's time with its year, "21 Dec 2026 12:05"; "—" for 0 or less.
std::string ReportTimeText(int64_t unixSeconds);
std::string ReportBytesText(uint64_t bytes);
std::string ReportShareText(double part, double total);

// The line of a section whose product-database read just failed (noted in
// context.reads): "PRODUCT DATABASE NOT READ: <the failure's sentence>, so
// this report does not hold <missing>. ..."
void ReportNotReadLine(const TextReportContext& context, const char* missing, std::string* body);

// Writes the SERVICE NOT OBSERVING notice when the window has unobserved
// time; gap, blind and since receive the figures. A run history that could
// not be read is said instead (ReportNotReadLine).
void ServiceNotObservingNotice(const TextReportContext& context, int64_t from, int64_t to, int64_t floor,
                               std::string* body, int64_t* gap, int64_t* blind, int64_t* since);

void AvailabilityTextReport(const TextReportContext& context, int64_t from, int64_t to, int64_t floor,
                            std::string* body, ReportCoverageFacts* facts,
                            const std::vector<AvailabilityReportRow>* rows);
// The notice lines alone, of the unobserved and network-blind seconds.
void ServiceNotObservingLines(int64_t gap, int64_t blind, std::string* body);
// The availability section from its rows and the notice figures (tests
// drive it with fixture rows).
void AvailabilityTextFromRows(const std::vector<AvailabilityReportRow>& rows, int64_t from, int64_t to,
                              int64_t floor, int64_t gap, int64_t blind, int64_t since, std::string* body);
void SensorsTextReport(const TextReportContext& context, int64_t did, int64_t from, int64_t to, int64_t floor,
                       std::string* body, ReportCoverageFacts* facts);
// The table part of the sensors section; end is min(to, now).
void SensorsTextFromRows(const std::vector<SensorRow>& rows, int64_t end, std::string* body,
                         ReportCoverageFacts* facts);
void DigestTextReport(const TextReportContext& context, int64_t from, int64_t to, int64_t floor, std::string* body,
                      ReportCoverageFacts* facts);
void DigestTextFromCounts(const DigestTotals& totals, int64_t gap, std::string* body);

// The traffic section (traffic_text_report.cpp).
void TrafficTextReport(const TextReportContext& context, int64_t from, int64_t to, int64_t floor, std::string* body,
                       ReportCoverageFacts* facts);
// The application lines from rows; ok false: the rows could not be read.
void TrafficApplicationsFromRows(bool ok, const std::vector<FlowAppRow>& rows, int64_t appsSince, int64_t from,
                                 std::string* body);
std::string AppServiceText(const FlowAppRow& row);

// The country section's figures: country rows (an ISO code, or an address
// class key: private, loopback, link-local, multicast, reserved, unknown)
// largest first, the names by code, the window's total over all addresses,
// how many addresses there were and how many (with their bytes) were placed,
// the bytes of all QoS rows, and the database's attribution.
struct TrafficCountryRow {
  std::string code;
  int64_t bytes = 0;
};
struct TrafficCountryFigures {
  std::vector<TrafficCountryRow> rows;
  std::vector<std::pair<std::string, std::string>> names;
  int64_t total_bytes = 0;
  int64_t all_addresses = 0;
  int64_t placed_addresses = 0;
  int64_t placed_bytes = 0;
  int64_t qos_bytes = 0;
  bool db_ip = false;
  std::string build_date;
};
// The most addresses placed by country.
constexpr int64_t kCountryPlacedAddresses = 5000;
// The lines after "Top countries" from the figures (the country database
// and the flow store's all-sources talkers fill them).
void TrafficCountriesFromRows(const TrafficCountryFigures& figures, std::string* body);
// The figures of the all-sources talkers (at most kCountryPlacedAddresses
// of totalAddrs addresses, totalBytes over all of them) placed by the
// country database, with the bytes of all QoS rows.
TrafficCountryFigures TrafficCountryFiguresFromTalkers(const std::vector<FlowFigureRow>& talkers, int64_t totalBytes,
                                                       int64_t totalAddrs, int64_t qosBytes);
// The fixed name of an address class key ("private" ... "unknown"), else
// empty.
std::string TrafficCountryClassLabel(const std::string& key);
// The web addresses of DB-IP's attribution.
extern const char kDbIpSite[];
extern const char kCcBy4Licence[];
