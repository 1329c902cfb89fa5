// The events filter read from a request's query string: "type", "src",
// "hide" (a non-zero integer), "range" (seconds), "q" (every "+" a blank)
// and "did".
#pragma once

#include "pages/events/event_timeline.h"

class CWebRequest;

EventFilter ReadEventStreamQuery(CWebRequest* request);
