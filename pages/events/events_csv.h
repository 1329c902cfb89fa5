// The events CSV: every timeline row of the window, a MONITOR row for each
// stretch the service was not watching, and closing "# note:" lines on what
// the file cannot contain. CR LF lines; the texts that come from senders
// are kept from being read as spreadsheet formulas.
#pragma once

#include <string>
#include <vector>

#include "pages/events/event_timeline.h"

// Replaces out with the CSV text of the rows and their summary.
void WriteEventsCsv(std::string* out, const std::vector<EventStreamRow>& rows, const EventTimelineSummary& summary);
