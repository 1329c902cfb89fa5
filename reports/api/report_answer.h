// The report API's bodies: the request's window and type rules, and the
// JSON object or CSV file of each report type made from its rows (apart
// from fetching them, so the bodies are the same for any source). The
// controller (reports/console/) fetches and answers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "flows/country/country_database.h"
#include "flows/flow_rows.h"
#include "history/coverage/watch_coverage.h"
#include "reports/api/report_query.h"
#include "reports/data/report_data.h"

// The fixed error answers.
std::string ReportErrorJson(const char* error);

// Rows and the figures beside them of an availability answer.
struct AvailabilityAnswer {
  int64_t from = 0, to = 0;
  std::vector<AvailabilityReportRow> rows;
  std::map<int64_t, std::string> groups;
  bool extras = false;
  std::vector<DayAvailability> days;
  AlertClockFigures clock;
  WatchGap watch;
};
std::string AvailabilityJson(const AvailabilityAnswer& a);
std::string AvailabilityCsv(const AvailabilityAnswer& a);

// exempt: the built-in devices' alerts, left out of the rows, as
// "exempt":{"raised":N,"open":M} (nothing without).
std::string AlertsJson(int64_t from, int64_t to, const std::vector<AlertCountsRow>& rows, const std::string& watch,
                       const AlertCountsRow* exempt = nullptr);
std::string AlertsCsv(const std::vector<AlertCountsRow>& rows);

std::string SensorsJson(int64_t from, int64_t to, const std::vector<SensorRow>& rows, const std::string& watch);
std::string SensorsCsv(const std::vector<SensorRow>& rows);

std::string DigestJson(int64_t from, int64_t to, const DigestTotals& totals, const std::string& watch);
std::string DigestCsv(const DigestTotals& totals, const WatchGap& watch);

// The country figures of a traffic answer: the country database's state,
// and, when the all-sources talkers were read (ok), their country rows with
// the packets per key, the window's totals over all addresses and what lies
// beyond the addresses returned.
struct TrafficCountries {
  int db_state = 0;
  CountryDatabaseStatus status;
  bool ok = false;
  int32_t topn = 0;
  int64_t total_bytes = 0, total_addrs = 0;
  int64_t complete_bytes = -1;  // the class rows' bytes; -1 without class rows
  std::vector<CountryRow> rows;
  std::map<std::string, int64_t> packets;  // by key
  int64_t beyond_bytes = 0, beyond_addrs = 0;
  std::map<std::string, std::string> names;  // the countries seen, by code
};

// The figures of a traffic answer, fetched apart.
struct TrafficAnswer {
  int64_t from = 0, to = 0;
  std::vector<FlowFigureRow> talkers;
  std::vector<FlowFigureRow> conversations;
  std::vector<FlowFigureRow> classes;
  bool apps_ok = false;
  std::vector<FlowAppRow> apps;
  int64_t apps_since = 0;
  std::string note;  // the flow-detail note of a split window, else empty
  // The country keys of the talkers and of the conversations' ends (empty
  // until placed).
  std::vector<std::string> talker_cc, src_cc, dst_cc;
  TrafficCountries countries;
};
// Places the talkers, the conversations' ends and the all-sources talkers
// (allOk false: that query failed) by country.
void TrafficPlaceCountries(TrafficAnswer* t, bool allOk, const std::vector<FlowFigureRow>& all, int64_t totalBytes,
                           int64_t totalAddrs, int32_t topN);
std::string TrafficJson(const TrafficAnswer& t, const std::string& watch);
std::string TrafficCsv(const TrafficAnswer& t);

// The text of the availability CSV's note line.
extern const char kAvailabilityCsvNote[];
