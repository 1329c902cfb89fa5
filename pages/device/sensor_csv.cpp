// The sensor CSV export: a short window read and sent whole; a longer one
// read and sent a week at a time (the instance columns found first by a
// pass over the same weeks), so that no export holds its whole window, and
// at most two such exports at once.
#include "pages/device/sensor_csv.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <set>

#include "pages/frame/page_escape.h"
#include "pages/frame/slot_guard.h"
#include "web/format/csv_cell.h"
#include "pages/sensors/view/sensor_view.h"
#include "service/log/log.h"
#include "web/format/value_format.h"
#include "web/server/web_request.h"

namespace {

constexpr int64_t kLongWindowS = 86400;     // longer windows are sent a week at a time
constexpr int64_t kPieceS = 7 * 86400;
constexpr int64_t kShortestPieceS = 120;    // the shortest window a view reads
constexpr int32_t kLongExportSlots = 2;
std::atomic<int32_t> g_longExports{0};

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

std::vector<std::pair<int64_t, int64_t>> SensorCsvPieces(int64_t from, int64_t to) {
  std::vector<std::pair<int64_t, int64_t>> pieces;
  for (int64_t a = from; a <= to;) {
    int64_t b = std::min(to, a + kPieceS - 1);
    if (to - b <= kShortestPieceS) b = to;  // no last piece shorter than a view reads
    pieces.emplace_back(a, b);
    a = b + 1;
  }
  return pieces;
}

std::atomic<int32_t>* SensorCsvLongExportCounter() { return &g_longExports; }

namespace {

int Refuse503(CWebRequest* request, int64_t dpid) {
  LogPrintf("[db] sensor.csv: sensor %lld could not be read -- the export was refused (HTTP 503)\n",
            static_cast<long long>(dpid));
  static const char kBody[] = "The sensor could not be read from the database, so no export was made. Try again.";
  return request->SendHtmlStatus(kBody, static_cast<int>(sizeof kBody - 1), 503);
}

// One piece's lines, its instance columns placed where the header has them.
void AppendPieceLines(const SensorView& v, const std::vector<std::string>& columns, std::string* out) {
  std::vector<int> place(v.instances.size(), -1);
  for (size_t i = 0; i < v.instances.size(); ++i) {
    const auto it = std::lower_bound(columns.begin(), columns.end(), v.instances[i]);
    if (it != columns.end() && *it == v.instances[i]) place[i] = static_cast<int>(it - columns.begin());
  }
  const bool multi = columns.size() >= 2;
  std::vector<const double*> cells(columns.size());
  const size_t n = std::min(v.times.size(), v.values.size());
  for (size_t k = 0; k < n; ++k) {
    *out += std::to_string(static_cast<long long>(v.times[k]));
    *out += ',';
    if (!std::isnan(v.values[k])) *out += NumberToText(v.values[k]);
    if (multi) {
      std::fill(cells.begin(), cells.end(), nullptr);
      for (size_t i = 0; i < v.instances.size(); ++i)
        if (place[i] >= 0 && i < v.instance_values.size() && k < v.instance_values[i].size())
          cells[static_cast<size_t>(place[i])] = &v.instance_values[i][k];
      for (const double* cell : cells) {
        *out += ',';
        if (cell && !std::isnan(*cell)) *out += NumberToText(*cell);
      }
    }
    *out += "\r\n";
  }
}

}  // namespace

int SensorCsvHandler(CWebRequest* request, CDBU* db, CTsdbStoreSet* stores, int64_t now) {
  const int64_t dpid = QueryInt(request, "dpid");
  const char* rangeText = request->QueryVar("range");
  const std::string range = rangeText ? rangeText : "24h";
  const int64_t from = QueryInt(request, "from"), to = QueryInt(request, "to");
  // The sensor and its window, without its history.
  SensorView head;
  if (LoadSensorView(nullptr, db, now, dpid, range, "raw", &head, from, to, 0) < 0) return Refuse503(request, dpid);
  // An id that names no sensor is said so, not exported as an empty file.
  if (!head.found) {
    const char* asked = request->QueryVar("dpid");
    const std::string body =
        dpid <= 0
            ? "No sensor was named: \"" + HtmlEscape(asked ? asked : "") + "\" is no sensor id, so no export was made."
            : "There is no sensor with id " + std::to_string(static_cast<long long>(dpid)) + ", so no export was made.";
    return request->SendHtmlStatus(body.data(), static_cast<int>(body.size()), 404);
  }
  const std::string disposition =
      "Content-Disposition: attachment; filename=\"" + SensorCsvFileName(head, dpid) + ".csv\"";
  const bool longWindow = head.found && stores && head.to - head.from > kLongWindowS;
  SlotGuard slot(&g_longExports, kLongExportSlots);
  if (longWindow && !slot.Held()) {
    static const char kBusy[] =
        "busy: two long sensor exports are being made; try again when one of them has finished.";
    return request->SendHtmlStatus(kBusy, static_cast<int>(sizeof kBusy - 1), 503);
  }
  if (!longWindow) {
    slot.Release();
    SensorView view;
    if (LoadSensorView(stores, db, now, dpid, range, "raw", &view, from, to, 0) < 0) return Refuse503(request, dpid);
    const std::string csv = SensorCsvText(view);
    return request->SendFile(csv.data(), static_cast<int>(csv.size()), "text/csv", disposition.c_str());
  }
  const std::vector<std::pair<int64_t, int64_t>> pieces = SensorCsvPieces(head.from, head.to);
  // The instance columns of the whole window, a piece at a time.
  std::set<std::string> names;
  for (const auto& [a, b] : pieces) {
    SensorView part;
    if (LoadSensorView(stores, db, now, dpid, range, "raw", &part, a, b, 0) < 0) return Refuse503(request, dpid);
    names.insert(part.instances.begin(), part.instances.end());
  }
  const std::vector<std::string> columns(names.begin(), names.end());
  std::string text = "ts,value";
  if (columns.size() >= 2) {
    for (const std::string& name : columns) {
      text += ',';
      CsvQuotedCellAppend(&text, name);
    }
  }
  text += "\r\n";
  if (!request->BeginChunked("text/csv", disposition.c_str())) {
    // No chunks for this client: the pieces are gathered and sent whole.
    for (const auto& [a, b] : pieces) {
      SensorView part;
      if (LoadSensorView(stores, db, now, dpid, range, "raw", &part, a, b, 0) < 0) return Refuse503(request, dpid);
      AppendPieceLines(part, columns, &text);
    }
    return request->SendFile(text.data(), static_cast<int>(text.size()), "text/csv", disposition.c_str());
  }
  int wrote = request->SendChunk(text.data(), text.size());
  for (size_t i = 0; i < pieces.size() && wrote >= 0; ++i) {
    SensorView part;
    if (LoadSensorView(stores, db, now, dpid, range, "raw", &part, pieces[i].first, pieces[i].second, 0) < 0) {
      // The head is sent: the download ends early, and says so in the log.
      LogPrintf("[db] sensor.csv: sensor %lld could not be read past %lld -- the export ends there\n",
                static_cast<long long>(dpid), static_cast<long long>(pieces[i].first));
      break;
    }
    text.clear();
    AppendPieceLines(part, columns, &text);
    wrote = request->SendChunk(text.data(), text.size());
  }
  if (wrote >= 0) request->EndChunks();
  return 0;
}
