// "/api/sensor.csv": the readings of one sensor over the chosen range as a
// CSV download. Reads only. A window longer than a day is read and sent a
// week at a time, and at most two of those run at once (others: "busy").
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CDBU;
class CTsdbStoreSet;
class CWebRequest;
class SensorView;

// The file-name form of a name: ASCII letters and digits in lower case,
// every run of other bytes one "-", none at the ends.
std::string FileNameSlug(const std::string& text);
// The CSV text of a loaded view: "ts,value", one quoted column per
// instance when there are two or more, then one line per reading.
std::string SensorCsvText(const SensorView& view);
// The download's file name without ".csv".
std::string SensorCsvFileName(const SensorView& view, int64_t dpid);

// The pieces [from, to] is read in: a week each, inclusive, the last one
// never shorter than 120 s (it takes the rest).
std::vector<std::pair<int64_t, int64_t>> SensorCsvPieces(int64_t from, int64_t to);
// The count of long exports running (a test holds slots with it).
std::atomic<int32_t>* SensorCsvLongExportCounter();

// 200 with the file; 503 when the sensor could not be read, or "busy"
// when two long exports are already being made.
int SensorCsvHandler(CWebRequest* request, CDBU* db, CTsdbStoreSet* stores, int64_t now);
