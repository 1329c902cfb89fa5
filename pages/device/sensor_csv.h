// "/api/sensor.csv": the readings of one sensor over the chosen range as a
// CSV download. Reads only.
#pragma once

#include <cstdint>
#include <string>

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

// 200 with the file; 503 when the sensor could not be read.
int SensorCsvHandler(CWebRequest* request, CDBU* db, CTsdbStoreSet* stores, int64_t now);
