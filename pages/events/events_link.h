// The links of the Events page: the page with a filter, written for an
// attribute. Pure texts, so the page and the fuzz target share them.
#pragma once

#include <string>

#include "pages/events/event_timeline.h"

// "/events" with the given type, src and hide and the filter's range, did
// and q, joined with "&amp;" (ready for an attribute): a space is "+", the
// characters that end a value or the attribute ('"', '#', '%', '&', '+',
// '=', '?', '<', '>', the apostrophe and control bytes) are percent-encoded.
std::string EventsPageLink(const EventFilter& filter, const std::string& type, const std::string& src, bool hide);
