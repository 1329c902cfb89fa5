// Plot choice, bucketing, table rows and paging of the sensor page.
#include "pages/sensors/view/readings_table.h"

#include <algorithm>
#include <cmath>

#include "pages/sensors/view/sensor_texts.h"
#include "pages/sensors/view/sensor_view.h"
#include "web/access/audit_trail.h"

void SensorPageOptionsInit(ReadingsPage* page) { *page = ReadingsPage{}; }

void PickPlotSeries(const SensorView& view, PlotSeries* plot) {
  plot->own_times.clear();
  plot->own_values.clear();
  plot->grades = nullptr;
  plot->folded = nullptr;
  const int32_t selected = view.selected_index;
  if (view.headline_folded && selected >= 0 && static_cast<size_t>(selected) < view.instances.size() &&
      view.instances[static_cast<size_t>(selected)] == view.keep_instance) {
    plot->folded = &view.kept_line;
  } else if (selected >= 0 && static_cast<size_t>(selected) < view.instance_values.size()) {
    const std::vector<double>& values = view.instance_values[static_cast<size_t>(selected)];
    for (size_t i = 0; i < view.times.size() && i < values.size(); ++i) {
      if (std::isnan(values[i])) continue;
      plot->own_times.push_back(view.times[i]);
      plot->own_values.push_back(values[i]);
    }
  } else if (!(selected == -2 && view.instances.size() >= 2)) {
    plot->times = &view.times;
    plot->values = &view.values;
    if (!view.severity.empty() && view.severity.size() == view.times.size()) plot->grades = &view.severity;
    if (view.headline_folded) plot->folded = &view.headline;
    return;
  }
  plot->times = &plot->own_times;
  plot->values = &plot->own_values;
}

int64_t ResolutionSeconds(const std::string& res) {
  if (res == "5m") return 300;
  if (res == "1h") return 3600;
  if (res == "1d") return 86400;
  return 0;
}

void BucketReadings(const std::vector<int64_t>& times, const std::vector<double>& values,
                    const std::vector<int32_t>* grades, const std::string& res, std::vector<ReadingBucket>* out) {
  out->clear();
  const int64_t length = ResolutionSeconds(res);
  if (length <= 0) return;
  ReadingBucket current;
  bool open = false;
  for (size_t i = 0; i < times.size() && i < values.size(); ++i) {
    int64_t start = times[i] - times[i] % length;
    if (times[i] % length < 0) start -= length;
    if (!open || start != current.start) {
      if (open) out->push_back(current);
      current = ReadingBucket{};
      current.start = start;
      open = true;
    }
    if (grades && i < grades->size()) current.worst = std::max(current.worst, (*grades)[i]);
    const double v = values[i];
    if (std::isnan(v)) {
      current.missing_at = static_cast<int32_t>(i);
      current.missing = 0;
      continue;
    }
    if (current.count == 0) {
      current.min = current.max = v;
    } else {
      current.min = std::min(current.min, v);
      current.max = std::max(current.max, v);
    }
    current.avg += v;
    ++current.count;
  }
  if (open) out->push_back(current);
  for (ReadingBucket& b : *out)
    if (b.count > 0) b.avg /= b.count;
  std::reverse(out->begin(), out->end());
}

void BucketRows(const SensorView& view, const std::vector<ReadingBucket>& buckets, int64_t windowEnd,
                std::vector<ReadingRow>* rows, ReadingsPage* page) {
  rows->clear();
  const int64_t length = ResolutionSeconds(view.res);
  if (length <= 0) return;
  if (!buckets.empty()) {
    const int64_t e = buckets.front().start + length;
    const int64_t whole = (windowEnd - e) / length;
    if (whole > 0) {
      page->gap_start = e;
      page->gap_buckets = whole;
    }
  }
  for (size_t i = 0; i < buckets.size(); ++i) {
    const ReadingBucket& b = buckets[i];
    rows->push_back(ReadingRow{1, static_cast<int32_t>(i), b.start, b.start, b.start + length});
    if (i + 1 < buckets.size() && b.start - buckets[i + 1].start > length) {
      const int64_t gapFrom = buckets[i + 1].start + length;
      rows->push_back(ReadingRow{2, static_cast<int32_t>(i), gapFrom, gapFrom, b.start});
    }
  }
}

void PrepareReadingsTable(const SensorView& view, const PlotSeries& plot, int64_t now,
                          std::vector<ReadingBucket>* buckets, std::vector<ReadingRow>* rows, ReadingsPage* page) {
  static const std::vector<int64_t> kNoTimes;
  static const std::vector<double> kNoValues;
  const std::vector<int64_t>& times = plot.times ? *plot.times : kNoTimes;
  const std::vector<double>& values = plot.values ? *plot.values : kNoValues;
  const int64_t end = view.to > 0 ? view.to : now;
  const int64_t start = view.from > 0 ? view.from : now - view.span_s;
  buckets->clear();
  rows->clear();
  page->raw = view.res == "raw" || ResolutionSeconds(view.res) <= 0;
  int64_t total = 0;
  if (page->raw) {
    total = static_cast<int64_t>(times.size());
  } else {
    if (plot.folded)
      *buckets = plot.folded->buckets;
    else
      BucketReadings(times, values, plot.grades, view.res, buckets);
    BucketRows(view, *buckets, end, rows, page);
    total = static_cast<int64_t>(rows->size());
  }
  page->rows_total = total;
  page->pages = total > 0 ? (total + kReadingsPerPage - 1) / kReadingsPerPage : 1;
  page->page = view.page >= 1 && view.page <= page->pages ? view.page : 1;
  page->at_found_at = 0;
  page->at_in_gap = false;
  if (view.at > 0 && view.at >= start && view.at <= end) {
    if (page->raw) {
      const int64_t k = std::upper_bound(times.begin(), times.end(), view.at) - times.begin();
      if (k > 0) {
        page->page = (total - k) / kReadingsPerPage + 1;
        page->at_found_at = times[static_cast<size_t>(k - 1)];
      }
    } else if (page->gap_buckets > 0 && view.at >= page->gap_start) {
      page->page = 1;
      page->at_found_at = page->gap_start;
      page->at_in_gap = true;
    } else {
      int64_t found = -1;
      for (size_t i = 0; i < rows->size() && found < 0; ++i)
        if ((*rows)[i].start <= view.at && view.at < (*rows)[i].end) found = static_cast<int64_t>(i);
      for (size_t i = 0; i < rows->size() && found < 0; ++i)
        if ((*rows)[i].start <= view.at) found = static_cast<int64_t>(i);
      if (found >= 0) {
        page->page = found / kReadingsPerPage + 1;
        page->at_found_at = (*rows)[static_cast<size_t>(found)].at;
      }
    }
  }
  page->at_not_found = view.at > 0 && page->at_found_at == 0;
  if (total > 0) {
    page->row_first = page->page * kReadingsPerPage - kReadingsPerPage + 1;
    page->row_last = std::min(page->page * kReadingsPerPage, total);
  } else {
    page->row_first = page->row_last = 0;
  }
}

std::string BucketNoReadingText(const SensorView& view, const ReadingBucket& bucket) {
  if (view.headline_folded && bucket.missing_at < 0) return NoReadingForInstance(view, bucket.missing_instance);
  return NoReadingForColumn(view, bucket.missing_at);
}

std::string ReadingRowOpenTag(bool marked, int64_t time) {
  std::string tag = "<tr id=\"reading-" + Int64ToText(time) + "\"";
  if (marked) tag += " class=\"sd-row-at\" aria-current=\"true\" tabindex=\"-1\"";
  return tag + ">";
}

std::string SensorPageUrl(const SensorView& view) {
  if (!view.found) return std::string();
  // the range and resolution words are settled to fixed words by LoadSensorView; escaped all the same
  std::string url = "/sensor?dpid=" + Int64ToText(view.dpid) + "&amp;did=" + Int64ToText(view.did) +
                    "&amp;range=" + HtmlEscapeFull(view.range) + "&amp;res=" + HtmlEscapeFull(view.res);
  if (view.custom_window) url += "&amp;from=" + Int64ToText(view.from) + "&amp;to=" + Int64ToText(view.to);
  return url;
}
