// The traffic section of a text report: this server's flow records over the
// window, split into the hourly and the minute history, with talkers, QoS
// classes, applications and the country note.
#include <cstdio>

#include "flows/country/country_database.h"
#include "flows/figures/flow_figure_queries.h"
#include "flows/flow_store.h"
#include "flows/flow_window.h"
#include "reports/texts/text_report.h"

namespace {

constexpr int kTalkers = 10;
constexpr size_t kNamedApps = 10;

// The transport protocols whose port numbers name a service.
const char* PortProtocolName(int32_t proto) {
  switch (proto) {
    case 6: return "tcp";
    case 17: return "udp";
    case 33: return "dccp";
    case 132: return "sctp";
    default: return nullptr;
  }
}

void AppLine(std::string* body, const std::string& name, const std::string& service, int64_t bytes, int64_t total) {
  AppendReportLine(body, "  %s %-9s %12s %6s", ReportColumn(name, 24).c_str(), service.c_str(),
                   ReportBytesText(static_cast<uint64_t>(bytes)).c_str(),
                   ReportShareText(static_cast<double>(bytes), static_cast<double>(total)).c_str());
}

void CountryLine(std::string* body, const std::string& code, const std::string& label, int64_t bytes, int64_t total) {
  AppendReportLine(body, "  %-2s %s %12s %6s", code.c_str(), ReportColumn(label, 34).c_str(),
                   ReportBytesText(static_cast<uint64_t>(bytes)).c_str(),
                   ReportShareText(static_cast<double>(bytes), static_cast<double>(total)).c_str());
}

// The country section: the all-sources talkers of both parts placed by
// country, or the sentence of what is missing.
void TrafficCountriesSection(FlowStore* flows, const std::vector<FlowFigureRow>& classes, bool split, int64_t hourFrom,
                             int64_t hourTo, int64_t minuteFrom, int64_t to, std::string* body) {
  AppendReportLine(body, "%s", "");
  if (CountryDatabaseStatusGet(nullptr) != 1) {
    AppendReportLine(body, "Countries: no country database is installed beside the Norvane service program.");
    return;
  }
  std::vector<FlowFigureRow> talkers;
  int64_t totalBytes = 0, totalAddrs = 0;
  if (CFlowFigures(flows).TopTalkersAllSources(split ? hourFrom : 0, split ? hourTo : 0, minuteFrom, to, std::string(), -1,
                                  static_cast<int>(kCountryPlacedAddresses), &talkers, &totalBytes, &totalAddrs) < 0) {
    AppendReportLine(body, "Countries could not be read this time.");
    return;
  }
  int64_t qosBytes = 0;
  for (const FlowFigureRow& r : classes) qosBytes += r.bytes;
  TrafficCountriesFromRows(TrafficCountryFiguresFromTalkers(talkers, totalBytes, totalAddrs, qosBytes), body);
}

bool IsCountryCode(const std::string& code) {
  return code.size() == 2 && code[0] >= 'A' && code[0] <= 'Z' && code[1] >= 'A' && code[1] <= 'Z';
}

}  // namespace

const char kDbIpSite[] = "https://db-ip.com";
const char kCcBy4Licence[] = "https://creativecommons.org/licenses/by/4.0/";

namespace {

// The address classes of the country rows, in their order, with their names.
const char* const kCountryClasses[][2] = {{"private", "Private address"}, {"loopback", "Loopback"},
                                          {"link-local", "Link-local"},   {"multicast", "Multicast"},
                                          {"reserved", "Reserved range"}, {"unknown", "Not in the country database"}};

}  // namespace

std::string TrafficCountryClassLabel(const std::string& key) {
  for (const auto& c : kCountryClasses) {
    if (key == c[0]) return c[1];
  }
  return std::string();
}

TrafficCountryFigures TrafficCountryFiguresFromTalkers(const std::vector<FlowFigureRow>& talkers, int64_t totalBytes,
                                                       int64_t totalAddrs, int64_t qosBytes) {
  TrafficCountryFigures f;
  std::vector<std::string> addresses;
  std::vector<uint64_t> bytes;
  for (const FlowFigureRow& r : talkers) {
    addresses.push_back(r.src);
    bytes.push_back(r.bytes > 0 ? static_cast<uint64_t>(r.bytes) : 0);
    f.placed_bytes += r.bytes;
  }
  std::vector<CountryRow> rows;
  CountryTotalsFromTalkers(addresses, bytes, &rows, &f.names);
  for (const CountryRow& r : rows) f.rows.push_back({r.key, static_cast<int64_t>(r.bytes)});
  f.total_bytes = totalBytes;
  f.all_addresses = totalAddrs;
  f.placed_addresses = static_cast<int64_t>(talkers.size());
  f.qos_bytes = qosBytes;
  CountryDatabaseStatus status;
  CountryDatabaseStatusGet(&status);
  f.db_ip = CountryDbIsDbIp(status);
  f.build_date = CountryDbBuildDate(status.build_epoch);
  return f;
}

void TrafficCountriesFromRows(const TrafficCountryFigures& f, std::string* body) {
  AppendReportLine(body, "Top countries (busiest senders, sampled):");
  if (f.rows.empty()) {
    AppendReportLine(body, "  No sending address was sampled in this period.");
    return;
  }
  size_t listed = 0, more = 0;
  int64_t moreBytes = 0;
  for (const TrafficCountryRow& r : f.rows) {
    if (!IsCountryCode(r.code)) continue;
    if (listed < 10) {
      std::string name = r.code;
      for (const auto& [code, text] : f.names) {
        if (code == r.code && !text.empty()) name = AsciiFoldUtf8(text);
      }
      CountryLine(body, r.code, name, r.bytes, f.total_bytes);
      ++listed;
    } else {
      ++more;
      moreBytes += r.bytes;
    }
  }
  if (more > 0) {
    CountryLine(body, "", std::to_string(more) + (more == 1 ? " more country" : " more countries"), moreBytes,
                f.total_bytes);
  }
  for (const auto& c : kCountryClasses) {
    for (const TrafficCountryRow& r : f.rows) {
      if (r.code == c[0]) CountryLine(body, "", c[1], r.bytes, f.total_bytes);
    }
  }
  const bool beyond = f.all_addresses > f.placed_addresses;
  if (beyond) {
    CountryLine(body, "", "Beyond the " + std::to_string(kCountryPlacedAddresses) + " busiest addresses",
                f.total_bytes - f.placed_bytes, f.total_bytes);
  }
  AppendReportLine(body, "  Bytes sent by the sampled addresses of each country (the busiest talkers of each minute "
                         "and hour),");
  AppendReportLine(body, "  so every figure is at most what the exporters recorded. The country is where the database "
                         "places");
  AppendReportLine(body, "  the address, not where the device is; private and other non-public addresses are "
                         "classified by");
  AppendReportLine(body, "  Norvane, never looked up.");
  if (f.qos_bytes > 0) {
    AppendReportLine(body, "  The sample holds %s of the period's traffic (all traffic classes).",
                     ReportShareText(static_cast<double>(f.total_bytes), static_cast<double>(f.qos_bytes)).c_str());
  }
  if (beyond) {
    AppendReportLine(body, "  Only the %d busiest addresses are placed; the rest are one row.",
                     static_cast<int>(kCountryPlacedAddresses));
  }
  if (f.db_ip) {
    AppendReportLine(body, "  IP geolocation by DB-IP (%s), licensed under CC BY 4.0,", kDbIpSite);
    AppendReportLine(body, "  %s", kCcBy4Licence);
  } else {
    AppendReportLine(body, "  Country data: a database that does not name DB-IP (release %s); its own license applies.",
                     f.build_date.c_str());
  }
}

std::string AppServiceText(const FlowAppRow& row) {
  if (row.cls == 0 || row.cls == 4) return std::string();
  const char* proto = PortProtocolName(row.proto);
  if (row.port != 0 && proto) return std::string(proto) + "/" + std::to_string(row.port);
  if (row.cls == 3) return row.app;
  return "ip/" + std::to_string(row.proto);
}

void TrafficApplicationsFromRows(bool ok, const std::vector<FlowAppRow>& rows, int64_t appsSince, int64_t from,
                                 std::string* body) {
  AppendReportLine(body, "%s", "");
  if (!ok) {
    AppendReportLine(body, "Applications could not be read this time.");
    return;
  }
  AppendReportLine(body, "Traffic by application (every flow record counted; this server's flow sources):");
  int64_t total = 0, other = 0, overflowMinutes = 0;
  std::vector<const FlowAppRow*> named;
  for (const FlowAppRow& r : rows) {
    total += r.bytes;
    if (r.cls == 0 || r.cls == 4) other += r.bytes;
    if (r.cls == 4) overflowMinutes += r.minutes;
    if (r.cls >= 1 && r.cls <= 3) named.push_back(&r);
  }
  if (total <= 0) {
    AppendReportLine(body, "  No flow record was named with an application in this period.");
  } else {
    int64_t restBytes = 0;
    size_t rest = 0;
    for (size_t i = 0; i < named.size(); ++i) {
      if (i < kNamedApps) {
        AppLine(body, named[i]->app, AppServiceText(*named[i]), named[i]->bytes, total);
      } else {
        ++rest;
        restBytes += named[i]->bytes;
      }
    }
    if (rest > 0) {
      AppLine(body, std::to_string(rest) + (rest == 1 ? " more application" : " more applications"), "", restBytes,
              total);
    }
    if (other > 0) AppLine(body, "Other", "", other, total);
    AppendReportLine(body, "  Every flow record is counted: these totals are complete for each exporter and minute.");
    AppendReportLine(body, "  The share is of all the bytes recorded in this period.");
    if (other > 0) {
      AppendReportLine(body, "  Other: traffic on ports with no IANA service name and no application rule.");
    }
  }
  if (overflowMinutes > 0) {
    const std::string times = overflowMinutes == 1 ? std::string("once") : std::to_string(overflowMinutes) + " times";
    AppendReportLine(body, "  An exporter saw more than 256 services in one minute %s in this period;", times.c_str());
    AppendReportLine(body, "  the smaller ones are counted under Other.");
  }
  if (appsSince > 0 && appsSince > from) {
    AppendReportLine(body, "  Applications are counted from %s; earlier traffic has no application.",
                     ReportTimeText(appsSince).c_str());
  }
}

void TrafficTextReport(const TextReportContext& context, int64_t from, int64_t to, int64_t floor, std::string* body,
                       ReportCoverageFacts* facts) {
  FlowStore* flows = context.flows;
  if (!flows) {
    AppendReportLine(body, "Flow collection is not active on this server.");
    return;
  }
  // The flow store keeps no storage-ceiling mark yet: nothing was removed by it.
  const int64_t ceiling = 0;
  if (facts) {
    facts->flow_active = 1;
    facts->flow_ceiling = ceiling;
  }
  int64_t hourStart = flows->HourlyHistoryStart();
  int64_t minuteFloor = flows->MinuteFloor();
  int64_t noticeFloor = floor;
  if (ceiling > noticeFloor) noticeFloor = ceiling;
  const int64_t historyMark = hourStart > 0 ? hourStart : minuteFloor;
  if (historyMark > noticeFloor) noticeFloor = historyMark;
  int64_t gap = 0, blind = 0, since = 0;
  ServiceNotObservingNotice(context, from, to, noticeFloor, body, &gap, &blind, &since);
  if (facts) {
    facts->gap_s = gap;
    facts->blind_s = blind;
    facts->watch_since = since;
  }
  if (ceiling > from) {
    AppendReportLine(body,
                     "FLOW HISTORY REMOVED: the storage ceiling (Settings > Flow collection) removed this server's "
                     "flow history before %s, so %s.",
                     ReportTimeText(ceiling).c_str(),
                     ceiling < to ? "the totals below cover only the part of this range after that"
                                  : "nothing below is a measurement of this range");
  }
  if (gap > 0) {
    AppendReportLine(body,
                     "COLLECTOR OFFLINE: the flow collector receives nothing while Norvane is not observing, so byte "
                     "and packet totals below cover only the collected part of this range.");
  }
  int64_t hourFrom = 0, hourTo = 0, minuteFrom = from;
  const bool split = FlowWindowSplit(&hourFrom, &hourTo, from, to, flows->MinuteFloor(), flows->HourlyHistoryStart(),
                                     &minuteFrom);
  std::vector<FlowFigureRow> talkers;
  if (split) {
    if (CFlowFigures(flows).TopTalkersWithHours(hourFrom, hourTo, minuteFrom, to, std::string(), kTalkers, &talkers) < 0)
      talkers.clear();
  } else if (CFlowFigures(flows).TopTalkers(minuteFrom, std::string(), kTalkers, &talkers, to, 0) < 0) {
    talkers.clear();
  }
  std::vector<FlowFigureRow> classes;
  if (CFlowFigures(flows).DscpTotals(minuteFrom, std::string(), &classes, to, 0) < 0) classes.clear();
  if (split) CFlowFigures(flows).DscpTotalsWithHours(hourFrom, hourTo, std::string(), 0, &classes);
  if (facts) {
    facts->flow_rows = static_cast<int64_t>(split && talkers.empty() ? classes.size() : talkers.size());
    facts->minute_start = split ? minuteFrom : 0;
    facts->hour_start = split ? hourFrom : 0;
  }
  if (split) {
    AppendReportLine(body, "%s",
                     FlowDetailNote(ReportTimeText(hourFrom), ReportTimeText(minuteFrom), false).c_str());
  }
  if (talkers.empty() && !(split && !classes.empty())) {
    if (ceiling < to) {
      const int64_t length = to - from;
      if (gap > 0 && length > 0 && 2 * gap >= length) {
        AppendReportLine(body, "No flow exports in this range -- Norvane was not collecting for %s of it.",
                         FormatDurationShort(gap).c_str());
      } else {
        AppendReportLine(body, "No flow exports in this range.");
      }
    } else {
      AppendReportLine(body, "No flow history is kept for this range.");
    }
    return;
  }
  if (!talkers.empty()) {
    AppendReportLine(body, "Top talkers:");
    for (const FlowFigureRow& r : talkers) {
      AppendReportLine(body, "  %s %12s %10llu pkts", ReportColumn(r.src, 40).c_str(),
                       ReportBytesText(static_cast<uint64_t>(r.bytes)).c_str(),
                       static_cast<unsigned long long>(r.packets));
    }
  }
  if (!classes.empty()) {
    AppendReportLine(body, "%s", "");
    AppendReportLine(body, "Traffic by QoS class (dscp):");
    for (const FlowFigureRow& r : classes) {
      AppendReportLine(body, "  dscp %-3u %12s %10llu pkts", static_cast<unsigned>(r.dscp),
                       ReportBytesText(static_cast<uint64_t>(r.bytes)).c_str(),
                       static_cast<unsigned long long>(r.packets));
    }
  }
  std::vector<FlowAppRow> apps;
  bool ok = CFlowFigures(flows).AppTotals(minuteFrom, std::string(), &apps, to, 0) >= 0;
  if (ok && split) ok = CFlowFigures(flows).AppTotalsWithHours(hourFrom, hourTo, std::string(), 0, &apps) >= 0;
  TrafficApplicationsFromRows(ok, apps, ok ? CFlowFigures(flows).AppHistoryStart() : 0, from, body);
  TrafficCountriesSection(flows, classes, split, hourFrom, hourTo, minuteFrom, to, body);
}
