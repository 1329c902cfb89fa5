// The device sensors tab ("Manage sensors"): everything it shows for one
// device, the page filled from its template, the JSON of its refresh, and
// the collection-method list of the custom-sensor form. The device
// controller owns the routes, the query and the gates; this returns finished
// HTML or JSON text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pages/sensors/tab/monitored_table.h"
#include "pages/sensors/tab/sensor_catalog.h"
#include "pages/sensors/tab/sensor_list.h"
#include "web/format/template_fill.h"
#include "web/server/db_read_failure.h"

class CDBU;

struct DeviceSensorsView {
  int64_t did = 0;
  std::string display_name;
  bool found = false;
  // failed: the device, its sensors or the catalog could not be read.
  CDbReadOutcome read;
  std::vector<DeviceSensorRow> rows;
  std::vector<ParameterDefRow> available;
  int32_t retention_days = -1;  // negative: not given; 0: no age limit
  std::string user_name;
  DeviceSensorContext context;
  AvailableSensorCounts counts;
  // The Unix time the notes and staleness are judged at; 0 for the clock.
  int64_t now = 0;
};

struct CollectionMethodRow {
  std::string code;
  std::string name;
  std::string detail_kind;
  std::string config_schema;
};

void LoadDeviceSensorsView(DeviceSensorsView* view, CDBU* db, int64_t did, bool withAvailable);
// "There is no device with id 7: ..." (or that the link names none).
std::string NoDeviceSentence(int64_t did);
// tabsSuffix: "&amp;tabs=" and the open tab list, or empty. frameValues:
// the placeholders the page's caller fills (the tab strip, the tier), filled
// in the same one pass as the view's own so that no inserted name is read
// as a placeholder.
void DeviceSensorsPage(const DeviceSensorsView& view, const std::string& templateText, const std::string& tabsSuffix,
                       std::string* page, const std::vector<nv_template_value_t>& frameValues = {});
void DeviceSensorsJson(const DeviceSensorsView& view, const std::string& tabsSuffix, std::string* json,
                       bool withAvailable, const MonitoredListOptions* options);
// The methods in the order of the method list: built-in first, then by name.
int32_t LoadCollectionMethods(CDBU* db, std::vector<CollectionMethodRow>* out);
void MethodSchemaJson(const std::vector<CollectionMethodRow>& methods, std::string* json);

int32_t CountAddedPlaces(const std::vector<DeviceSensorRow>& rows);
std::string AddedPlacesJsonField(const std::vector<DeviceSensorRow>& rows);
std::string AddedPlacesCountNote(int32_t count);
// "time collect interval [raised]": false as soon as one of the three does
// not read; the seconds clamped into 0 .. 2147483647.
bool ParseIntervalShortNote(const std::string& text, int64_t* noteAt, int32_t* collectS, int32_t* intervalS);
// target: std::vector<std::pair<std::string, std::string>>, columns k, v.
int AppStatePairRowReader(void* target, void* row, const unsigned long* lengths, int columns);
// "its history is kept ..." for the retention days.
std::string HistoryKeptText(int32_t retentionDays);
// The category filter's options; "system" only on a built-in device.
std::string MonitoredCategoryOptionsHtml(bool builtinDevice);
