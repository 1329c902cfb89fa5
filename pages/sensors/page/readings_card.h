// The sensor page's Readings card: the resolution and pager links, the tabs
// of the instances, the count line, and the table of raw readings or of
// buckets with the empty stretches between them, each row with its status
// chip. Reads what PrepareReadingsTable made (sensors/view/readings_table.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class SensorView;
struct ChartGaps;
struct PlotSeries;
struct ReadingBucket;
struct ReadingRow;
struct ReadingsPage;

// What the readings card shows: the plotted series and the table built
// from it. Any pointer may be null: then the card says there is nothing.
struct SensorPageReadings {
  const PlotSeries* plot = nullptr;
  const std::vector<ReadingBucket>* buckets = nullptr;
  const std::vector<ReadingRow>* rows = nullptr;
  const ReadingsPage* page = nullptr;
};

// Appends the card over [from, to]; tabs is the escaped "&amp;tabs=..."
// suffix or empty; gaps the chart's no-data analysis, whose spans word the
// empty rows. A sensor failing now says so in the rows of no reading.
void AppendReadingsCard(std::string* out, const SensorView& view, const SensorPageReadings& readings,
                        const std::string& tabs, int64_t from, int64_t to, const ChartGaps& gaps);
