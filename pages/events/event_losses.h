// What the Events page and /api/events say of the event lines this run
// lost: the lines the event files did not take and those dropped while the
// disk guard paused history writes, each with how many and when. Not the
// counting (CEventStore::Losses).
#pragma once

#include <string>
#include <vector>

struct EventStoreLosses;

// One sentence for each kind of loss there was, none when nothing was lost.
std::vector<std::string> EventLossSentences(const EventStoreLosses& losses);
// {"not_stored":N,"first":T,"last":T,"reason":"...","dropped":N,
// "dropped_first":T,"dropped_last":T,"sentences":[...]} (Unix seconds).
std::string EventLossJson(const EventStoreLosses& losses);
