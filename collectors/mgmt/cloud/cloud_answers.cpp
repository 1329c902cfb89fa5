// One-pass readers of the CloudWatch, Azure Monitor and Cloud Monitoring
// answers.
#include "collectors/mgmt/cloud/cloud_answers.h"

#include <cstdint>

#include "collectors/mgmt/cloud/cloud_time_text.h"
#include "protocols/http/json_reader.h"
#include "protocols/http/text_metric_scanner.h"

namespace {

constexpr int kMaxSeries = 512;
constexpr int kMaxPoints = 4096;

// The text between <tag> and </tag> inside [begin, end), or empty.
std::string ElementText(const std::string& body, size_t begin, size_t end, const std::string& tag) {
  const std::string open = "<" + tag + ">", close = "</" + tag + ">";
  const size_t at = body.find(open, begin);
  if (at == std::string::npos || at >= end) return std::string();
  const size_t from = at + open.size();
  const size_t to = body.find(close, from);
  if (to == std::string::npos || to > end) return std::string();
  return body.substr(from, to - from);
}

}  // namespace

bool CloudWatchLatestDatapoint(const std::string& body, const std::string& stat, double* out) {
  if (!out || stat.empty()) return false;
  size_t at = body.find("<Datapoints>");
  at = at == std::string::npos ? 0 : at;
  bool found = false;
  int64_t latest = INT64_MIN;
  for (int n = 0; n < kMaxPoints; ++n) {
    const size_t open = body.find("<member>", at);
    if (open == std::string::npos) break;
    const size_t close = body.find("</member>", open);
    if (close == std::string::npos) break;
    at = close + 9;
    double v = 0;
    const char* span = body.c_str() + open + 8;
    if (!FindMetricInText(span, static_cast<int>(close - open - 8), stat, "", &v)) continue;
    int64_t when = INT64_MIN + 1;
    ParseIsoUtcTime(ElementText(body, open, close, "Timestamp"), &when);
    if (!found || when >= latest) {
      latest = when;
      *out = v;
      found = true;
    }
  }
  return found;
}

bool AzureLatestValue(const std::string& body, const std::string& aggregation, double* out) {
  if (!out || aggregation.empty()) return false;
  const char* text = body.c_str();
  std::vector<nv_json_span_t> points;
  if (!JsonArraySpans(text, static_cast<int>(body.size()), "value[0].timeseries[0].data", kMaxPoints, &points))
    return false;
  bool found = false;
  int64_t latest = INT64_MIN;
  for (const nv_json_span_t& p : points) {
    const char* span = text + p.begin;
    double v = 0;
    if (!JsonGetNumber(span, p.length, aggregation, &v) || !JsonNumberUsable(v)) continue;
    std::string stamp;
    int64_t when = INT64_MIN + 1;
    if (JsonGetString(span, p.length, "timeStamp", &stamp)) ParseIsoUtcTime(stamp, &when);
    if (!found || when >= latest) {
      latest = when;
      *out = v;
      found = true;
    }
  }
  return found;
}

void GcpSeriesReadings(const std::string& body, std::vector<nv_reading_t>* out) {
  if (!out) return;
  const char* text = body.c_str();
  std::vector<nv_json_span_t> series;
  if (!JsonArraySpans(text, static_cast<int>(body.size()), "timeSeries", kMaxSeries, &series)) return;
  for (size_t i = 0; i < series.size(); ++i) {
    const char* span = text + series[i].begin;
    const int length = series[i].length;
    // The first point's value: one seek to points[0].value, then its members.
    double value = 0;
    bool haveValue = false, haveDouble = false;
    int pos = 0;
    if (JsonSeekPath(span, length, "points[0].value", &pos)) {
      JsonSkipSpaces(span, length, &pos);
      int end = pos;
      if (JsonSkipValue(span, length, &end) && end > pos) {
        haveDouble = JsonGetNumber(span + pos, end - pos, "doubleValue", &value) && JsonNumberUsable(value);
        haveValue = haveDouble || (JsonGetNumber(span + pos, end - pos, "int64Value", &value) &&
                                   JsonNumberUsable(value));
      }
    }
    std::string type;
    if (!haveDouble && !JsonGetString(span, length, "metric.type", &type)) break;
    if (!haveValue) continue;
    std::string instance;
    if (!JsonGetString(span, length, "resource.labels.instance_id", &instance) || instance.empty())
      instance = "series" + std::to_string(i);
    nv_reading_t r = ReadingInit();
    r.instance = instance;
    r.label = instance;
    r.value = value;
    out->push_back(r);
  }
}
