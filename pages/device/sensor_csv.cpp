#include "pages/device/sensor_csv.h"

#include <cmath>
#include <cstdlib>

#include "web/format/csv_cell.h"
#include "pages/sensors/view/sensor_view.h"
#include "service/log.h"
#include "web/format/value_format.h"
#include "web/server/web_request.h"

namespace {

int64_t QueryInt(CWebRequest* request, const char* name) {
  const char* text = request->QueryVar(name);
  if (!text) return 0;
  char* end = nullptr;
  const long long value = strtoll(text, &end, 10);
  return end == text ? 0 : static_cast<int64_t>(value);
}

}  // namespace

std::string FileNameSlug(const std::string& text) {
  std::string out;
  bool dash = false;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
      dash = false;
    } else if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
      dash = false;
    } else if (!out.empty() && !dash) {
      out += '-';
      dash = true;
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

std::string SensorCsvText(const SensorView& v) {
  // values are written exact and shortest, so counters keep every digit
  std::string csv = "ts,value";
  const bool multi = v.instances.size() >= 2;
  if (multi) {
    for (const std::string& name : v.instances) {
      csv += ',';
      CsvQuotedCellAppend(&csv, name);
    }
  }
  csv += "\r\n";
  const size_t n = std::min(v.times.size(), v.values.size());
  for (size_t k = 0; k < n; ++k) {
    csv += std::to_string(static_cast<long long>(v.times[k]));
    csv += ',';
    if (!std::isnan(v.values[k])) csv += NumberToText(v.values[k]);
    if (multi) {
      for (size_t i = 0; i < v.instances.size(); ++i) {
        csv += ',';
        if (i < v.instance_values.size() && k < v.instance_values[i].size() && !std::isnan(v.instance_values[i][k]))
          csv += NumberToText(v.instance_values[i][k]);
      }
    }
    csv += "\r\n";
  }
  return csv;
}

std::string SensorCsvFileName(const SensorView& v, int64_t dpid) {
  const std::string a = FileNameSlug(v.device_name);
  const std::string b = FileNameSlug(v.pname.empty() ? v.code : v.pname);
  if (!a.empty() && !b.empty()) return a + "-" + b;
  if (!b.empty()) return b;
  return "sensor-" + std::to_string(static_cast<long long>(dpid));
}

int SensorCsvHandler(CWebRequest* request, CDBU* db, CTsdbStoreSet* stores, int64_t now) {
  const int64_t dpid = QueryInt(request, "dpid");
  const char* range = request->QueryVar("range");
  SensorView view;
  if (LoadSensorView(stores, db, now, dpid, range ? range : "24h", "raw", &view, QueryInt(request, "from"),
                     QueryInt(request, "to"), 0) < 0) {
    LogPrintf("[db] sensor.csv: sensor %lld could not be read -- the export was refused (HTTP 503)\n",
              static_cast<long long>(dpid));
    static const char kBody[] = "The sensor could not be read from the database, so no export was made. Try again.";
    return request->SendHtmlStatus(kBody, static_cast<int>(sizeof kBody - 1), 503);
  }
  const std::string csv = SensorCsvText(view);
  const std::string header =
      "Content-Disposition: attachment; filename=\"" + SensorCsvFileName(view, dpid) + ".csv\"";
  return request->SendFile(csv.data(), static_cast<int>(csv.size()), "text/csv", header.c_str());
}
