// The receivers row of the events page.
#include "pages/events/receiver_status.h"

#include <algorithm>

#include "history/coverage/time_interval.h"
#include "pages/events/observation.h"
#include "pages/frame/page_escape.h"
#include "telemetry/listener_history_beat.h"

void ListenerUnboundStats(CDBU* db, std::map<std::string, ListenerUnboundStat>* out, int64_t from, int64_t now) {
  if (!out) return;
  out->clear();
  if (!db) return;
  std::vector<ListenerHistoryRow> rows;
  if (LoadListenerSpans(db, nullptr, 0, now, now, &rows) <= 0) return;
  std::map<std::string, int64_t> lastBound;
  std::map<std::string, TimeIntervalList> notBound;
  for (const ListenerHistoryRow& r : rows) {
    if (r.end <= r.started_at) continue;
    if (r.state == 1) {
      int64_t& last = lastBound[r.lname];
      last = std::max(last, r.end);
    } else {
      notBound[r.lname].push_back({r.started_at, r.end});
    }
  }
  for (auto& [key, list] : notBound) {
    NormalizeIntervals(&list);
    ListenerUnboundStat stat;
    auto lb = lastBound.find(key);
    const int64_t last = lb == lastBound.end() ? 0 : lb->second;
    for (const TimeInterval& x : list) {
      if (x.to > last) {
        stat.firstUnbound = std::max(x.from, last);
        break;
      }
    }
    stat.unboundSeconds = OverlapSeconds(list, from, now);
    (*out)[key] = stat;
  }
}

namespace {

bool IsReceiverKind(const std::string& kind) { return kind == "syslog" || kind == "snmptrap" || kind == "winevent"; }

std::string ReceiverLabel(const ListenerEntry& e) {
  std::string label;
  for (char c : e.kind) label += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  if (label == "SNMPTRAP") label = "TRAP";
  const size_t colon = e.key.find(':');
  if (colon != std::string::npos && colon + 1 < e.key.size()) {
    std::string rest = e.key.substr(colon + 1);
    if (e.kind == "syslog") {
      for (char& c : rest) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
    }
    label += " " + rest;
  }
  if (e.port > 0) label += " :" + std::to_string(e.port);
  return label;
}

}  // namespace

nv_receiver_status_t ReceiverStatus(CDBU* db, const std::vector<ListenerEntry>& registry, int64_t from, int64_t now) {
  nv_receiver_status_t out;
  std::vector<const ListenerEntry*> receivers;
  for (const ListenerEntry& e : registry) {
    if (IsReceiverKind(e.kind)) receivers.push_back(&e);
  }
  std::map<std::string, ListenerUnboundStat> stats;
  ListenerUnboundStats(db, &stats, from, now);
  int failed = 0;
  int64_t earliest = 0;
  std::vector<int64_t> since(receivers.size());
  std::vector<int64_t> unbound(receivers.size());
  for (size_t i = 0; i < receivers.size(); ++i) {
    const ListenerEntry& e = *receivers[i];
    since[i] = e.time;
    auto it = stats.find(ListenerNameKey(e.key));
    if (it != stats.end()) {
      unbound[i] = it->second.unboundSeconds;
      if (e.state == 0 && it->second.firstUnbound > 0 && it->second.firstUnbound < since[i]) {
        since[i] = it->second.firstUnbound;
      }
    }
    if (e.state == 0) {
      if (failed == 0 || since[i] < earliest) earliest = since[i];
      ++failed;
    }
  }
  std::string warning;
  if (failed >= 1) {
    warning = std::to_string(failed) + " listener" + (failed == 1 ? "" : "s") + " not bound since " +
              ClockMinuteText(earliest) + " — events sent to " + (failed == 1 ? "it" : "them") +
              " are not being received";
  } else if (receivers.empty()) {
    warning =
        "no syslog, SNMP-trap or Windows-event listener is running in this process; no syslog message, SNMP trap or "
        "Windows event can be received (flow notices come from the flow listeners on the Flows page)";
  }
  if (!warning.empty()) {
    const std::string w = HtmlEscape(warning);
    out.warningHtml = "<span class=\"ev-warn\" role=\"img\" aria-label=\"" + w + "\" title=\"" + w + "\">⚠</span>";
  }
  std::string& h = out.rowHtml;
  h = "<div class=\"ev-crow ev-crow3 ev-recv-state\" role=\"status\" data-ev-receivers><span "
      "class=\"ev-recv-h\">Receivers:</span>";
  if (receivers.empty()) {
    h += "<span class=\"bad\">none running in this process</span><span>— no syslog, SNMP-trap or Windows-event "
         "listener is configured, so no syslog message, SNMP trap or Windows event can be received</span>";
  }
  for (size_t i = 0; i < receivers.size(); ++i) {
    const ListenerEntry& e = *receivers[i];
    h += "<span class=\"ev-recv-l\"><span class=\"st-mono\">" + HtmlEscape(ReceiverLabel(e)) + "</span> ";
    if (e.state == 1) {
      h += std::string("<span class=\"ok\">✓ ") + (e.kind == "winevent" ? "subscribed" : "listening") +
           "</span> since " + ClockMinuteText(since[i]);
      if (unbound[i] >= 60) {
        h += " · <span class=\"bad\">not bound for " + DurationText(unbound[i]) +
             " of this range</span> — events sent to it then were not received";
      }
    } else if (e.state == 0) {
      h += "<span class=\"bad\">✗ " + HtmlEscape(e.detail.empty() ? std::string("failed") : e.detail) +
           "</span> since " + ClockMinuteText(since[i]) + " — not receiving";
    } else {
      h += "<span class=\"mut\">… starting</span> (" + ClockMinuteText(e.time) + ")";
    }
    h += "</span>";
  }
  h += "<span class=\"ev-recv-l ev-recv-flow\">Flow listeners are shown on the <a href=\"/flows\">Flows "
       "page</a>.</span></div>";
  return out;
}
