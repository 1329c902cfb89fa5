// The Events page: the timeline as one server-rendered page with its
// summary line, the filter controls with live counts, the receivers row and
// the rows under day headings, with a MONITOR row wherever the service was
// not watching. Rows are read-only links to the device and the ticket.
#pragma once

#include <cstdint>
#include <string>

#include "pages/events/event_timeline.h"
#include "pages/events/events_link.h"

class CDBU;
class CEventStore;

// What the page shows beside the timeline.
struct nv_events_page_options_t {
  int64_t now = 0;          // 0: the current time
  int64_t keptDays = 90;    // the event retention the footer names; 0 kept forever
};

// 0 with html set to the filled template, -1 without a database or html.
int RenderEventsPage(CDBU* db, CEventStore* store, const std::string& templ, const EventFilter& filter,
                     const nv_events_page_options_t& options, std::string* html);
std::string EventRangeLabel(int64_t range);
void RenderGapRow(std::string* html, const TimelineGap& gap, int64_t* lastDay, int64_t todayMidnight);
// The filter with its type, src and range set to accepted values.
EventFilter NormalizeEventFilter(const EventFilter& filter);
