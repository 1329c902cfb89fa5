// The sensor page's plotted series and its "Readings" table: raw readings
// or buckets of 5 min, 1 h or 1 day with the gaps between them as rows, 100
// rows a page, and the page that holds the reading an "at" value names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class SensorView;
struct HeadlineDigest;

struct PlotSeries {
  const std::vector<int64_t>* times = nullptr;
  const std::vector<double>* values = nullptr;
  const std::vector<int32_t>* grades = nullptr;  // 0 none, 1 warning, 2 critical; may be null
  std::vector<int64_t> own_times;
  std::vector<double> own_values;
  // a folded headline or shown instance: its buckets, times and values empty
  const HeadlineDigest* folded = nullptr;
};

struct ReadingBucket {
  int64_t start = 0;
  double min = 0, avg = 0, max = 0;
  int32_t count = 0;
  int32_t worst = -1;
  int32_t missing_at = -1;
  int32_t missing = -1;
  int32_t missing_instance = -1;  // a folded headline: the instance of missing_at's reading
};

struct ReadingRow {
  int32_t kind = 1;  // 1 bucket, 2 gap between two buckets
  int32_t bucket = 0;
  int64_t at = 0;
  int64_t start = 0, end = 0;
};

struct ReadingsPage {
  int64_t page = 1, pages = 1, rows_total = 0;
  int64_t row_first = 0, row_last = 0;
  int64_t at_found_at = 0;
  bool at_in_gap = false;
  int64_t gap_start = 0, gap_buckets = 0;
  bool raw = true;
  bool at_not_found = false;
};

constexpr int64_t kReadingsPerPage = 100;

void SensorPageOptionsInit(ReadingsPage* page);
void PickPlotSeries(const SensorView& view, PlotSeries* plot);
int64_t ResolutionSeconds(const std::string& res);
void BucketReadings(const std::vector<int64_t>& times, const std::vector<double>& values,
                    const std::vector<int32_t>* grades, const std::string& res, std::vector<ReadingBucket>* out);
void BucketRows(const SensorView& view, const std::vector<ReadingBucket>& buckets, int64_t windowEnd,
                std::vector<ReadingRow>* rows, ReadingsPage* page);
void PrepareReadingsTable(const SensorView& view, const PlotSeries& plot, int64_t now,
                          std::vector<ReadingBucket>* buckets, std::vector<ReadingRow>* rows, ReadingsPage* page);
// The no-reading text of a bucket whose readings have no number.
std::string BucketNoReadingText(const SensorView& view, const ReadingBucket& bucket);
std::string ReadingRowOpenTag(bool marked, int64_t time);
std::string SensorPageUrl(const SensorView& view);
