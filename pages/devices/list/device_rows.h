// One device row of the devices page's table: selection cell with the drag
// handle, the status marker with its freshness, the device link with its
// dependency and seen-by chips, type, address and the actions menu.
#pragma once

#include <cstdint>
#include <string>

#include "pages/devices/list/devices_model.h"

// Appends the row. depDepth 0 to 4 (the caller caps it).
void DeviceTableRowHtml(std::string* html, const DeviceListModel& model, const DeviceListRow& row, int indentPx,
                        bool moreHidden, int depth, int64_t homeGid, int depDepth);
// The first time after model.now at which a row of the model would be
// written otherwise with the same model: a status turning stale, a seen-by
// age moving on (INT64_MAX: never). The flow chips' texts are not counted.
int64_t DeviceRowsChangeAt(const DeviceListModel& model);
// What the status marker of a device shows at now, as bytes appended to out
// (none for a status that shows no marker): rows that give the same bytes
// are written the same, whatever else of them differs (a newer poll time
// of a status that is not stale).
void AppendStatusMarkerFacts(std::string* out, const DeviceStatusRow& row, int32_t tick, int64_t now);
