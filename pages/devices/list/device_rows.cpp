// The device row.
#include "pages/devices/list/device_rows.h"

#include <algorithm>
#include <cstdint>

#include "pages/frame/page_escape.h"
#include "pages/tabs/device_tabs.h"

namespace {

struct nv_status_look_t {
  const char* state;
  const char* marker;
  const char* label;  // null: no marker
  bool noData = false;
};

nv_status_look_t StatusLookOf(const std::string& word, const DeviceStatusRow* row) {
  if (word == "down") return {"down", "mk-sq-red", "DOWN"};
  if (word == "degraded") return {"degr", "mk-sq-out", "DEGRADED"};
  if (word == "warning") return {"warn", "mk-tri", "WARN"};
  if (word == "unreachable") return {"unreach", "mk-dashed", "UNREACH"};
  if (word == "monitored") {
    if (row && row->nparams > 0 && row->observed_at <= 0) return {"muted", "mk-dot-mut", "NO DATA", true};
    // Nothing polled can say it is up.
    if (row && row->nparams <= 0) return {"muted", "mk-dot-mut", "NO SENSORS"};
    return {"up", "mk-dot-grn", "UP"};
  }
  return {"muted", "mk-dot-mut", nullptr};
}

nv_status_look_t StatusLook(const DeviceListModel& model, int64_t did, const DeviceStatusRow* row) {
  static const std::string kDiscovered = "discovered";
  auto w = model.status_words.find(did);
  return StatusLookOf(w == model.status_words.end() ? kDiscovered : w->second, row);
}

void StatusSpan(std::string* html, const DeviceListModel& model, int64_t did) {
  const auto r = model.status_rows.find(did);
  const DeviceStatusRow* row = r == model.status_rows.end() ? nullptr : &r->second;
  const nv_status_look_t look = StatusLook(model, did, row);
  if (!look.label) return;
  std::string suffix;
  std::string title;
  std::string asOf;
  if (look.noData) {
    title = "Awaiting the first poll — no sensor on this device has reported yet";
  } else {
    if (row && DeviceStatusIsStale(*row, model.observe.tick, model.now)) {
      suffix = " stale";
      asOf = FormatHourMinute(row->observed_at);
      title = "Last observed " + asOf + " — older than 3 poll intervals; this may not be the current state";
    }
  }
  if (!model.observe.observing) {
    suffix += " frozen";
    if (!title.empty()) title += ". ";
    if (model.observe.last_beat > 0) {
      title += "Last known state — statuses frozen since " + FormatHourMinute(model.observe.since) +
               (model.observe.blind ? " (Norvane is network-blind)" : " (Norvane is not observing)");
    } else {
      title += "Last recorded state — Norvane is starting up and has not re-observed this device yet";
    }
  }
  *html += "<span class=\"nv-st ";
  *html += look.state;
  *html += suffix;
  *html += "\"";
  if (!title.empty()) {
    *html += " title=\"";
    HtmlEscapeTo(html, title);
    *html += "\"";
  }
  *html += "><span aria-hidden=\"true\" class=\"";
  *html += look.marker;
  *html += "\"></span><span class=\"lbl\">";
  *html += look.label;
  *html += "</span>";
  if (!asOf.empty()) {
    *html += "<span class=\"nv-asof\">as of ";
    HtmlEscapeTo(html, asOf);
    *html += "</span>";
  }
  *html += "</span>";
}

void DependencyChip(std::string* html, const DeviceListModel& model, int64_t parent) {
  auto n = model.device_names.find(parent);
  const std::string label =
      n != model.device_names.end() && !n->second.empty() ? n->second : "device " + std::to_string(parent);
  const std::string sentence =
      "Monitored through " + label + "; this device's alerts suppress under it while " + label + " is down.";
  const bool visible = n != model.device_names.end() && DeviceRowVisible(model, parent);
  if (visible) {
    *html += "<button type=\"button\" class=\"nv-depchip\" data-dep-to=\"" + std::to_string(parent) + "\" title=\"";
    HtmlEscapeTo(html, sentence);
    *html += "\" aria-label=\"";
    HtmlEscapeTo(html, sentence + " Show it in the tree.");
    *html += "\"><span aria-hidden=\"true\">↳ </span>via ";
    HtmlEscapeTo(html, label);
    *html += "</button>";
  } else {
    *html += "<span class=\"nv-depchip is-flat\" title=\"";
    HtmlEscapeTo(html, sentence);
    *html += "\"><span aria-hidden=\"true\">↳ </span>via ";
    HtmlEscapeTo(html, label);
    *html += "<span class=\"nv-sr\"> — ";
    HtmlEscapeTo(html, sentence);
    *html += "</span></span>";
  }
}

void SeenByChip(std::string* html, const DeviceListModel& model, int64_t did) {
  if (!model.seen_by_available) return;
  auto s = model.seen_by.find(did);
  if (s == model.seen_by.end()) return;
  const std::string shortText = SeenByShortText(s->second, model.probes);
  if (shortText.empty()) return;
  const std::string detail = "Seen by " + SeenByDetailText(s->second, model.probes, model.now);
  *html += "<span class=\"nv-depchip is-flat nv-seenchip\" data-seenby title=\"";
  HtmlEscapeTo(html, detail);
  *html += "\">";
  HtmlEscapeTo(html, shortText);
  *html += "<span class=\"nv-sr\"> — ";
  HtmlEscapeTo(html, detail);
  *html += "</span></span>";
}

void FlowChip(std::string* html, const DeviceListModel& model, int64_t did) {
  if (model.flow_result != 1) return;
  auto f = model.flows.find(did);
  if (f == model.flows.end() || f->second.exporters.empty()) return;
  std::string text;
  for (const DeviceFlowEntry& row : f->second.exporters) {
    if (!text.empty()) text += "; ";
    text += DeviceFlowStatusText(row, model.now);
  }
  *html += "<span class=\"nv-depchip is-flat nv-flowchip\" data-flow=\"";
  *html += FlowStatusName(f->second.status);
  *html += "\" title=\"";
  HtmlEscapeTo(html, text);
  *html += "\">";
  HtmlEscapeTo(html, DeviceFlowShortText(f->second, model.now));
  *html += "<span class=\"nv-sr\"> — Flow: ";
  HtmlEscapeTo(html, text);
  *html += "</span></span>";
}

}  // namespace

void DeviceTableRowHtml(std::string* html, const DeviceListModel& model, const DeviceListRow& row, int indentPx,
                        bool moreHidden, int depth, int64_t homeGid, int depDepth) {
  const std::string did = std::to_string(row.did);
  const std::string& label = DeviceRowLabel(row);
  *html += "<tr class=\"nv-row nv-dev nv-contained";
  if (moreHidden) *html += " nv-more-hidden";
  *html += "\" data-did=\"" + did + "\" data-depth=\"" + std::to_string(depth) + "\" data-home=\"" +
           std::to_string(homeGid) + "\" data-depdepth=\"" + std::to_string(depDepth) + "\">";
  *html += "<td class=\"c-sel\">";
  if (row.builtin) {
    *html += "<span class=\"nv-drag nv-drag-off\" aria-hidden=\"true\"></span>";
  } else {
    *html += "<span class=\"nv-drag\" title=\"Drag to re-home or re-parent\" aria-hidden=\"true\">⠿</span>";
  }
  *html += "<input type=\"checkbox\" class=\"nv-check\" aria-label=\"Select ";
  HtmlEscapeTo(html, row.display_name);
  *html += "\"></td><td class=\"c-status\">";
  StatusSpan(html, model, row.did);
  *html += "</td><td class=\"c-name\" style=\"padding-left:" + std::to_string(depDepth * 22 + indentPx) + "px\">";
  if (depDepth > 0) *html += "<span class=\"nv-depjoin\" aria-hidden=\"true\">└ </span>";
  std::string tabs = JoinDeviceTabs(model.open_tabs);
  if (row.did > 0 && !DeviceTabsContains(model.open_tabs, row.did)) tabs += tabs.empty() ? did : "," + did;
  *html += "<a class=\"nv-devlink\" href=\"/device?did=" + did + "&amp;tabs=" + tabs + "\">";
  HtmlEscapeTo(html, label);
  *html += "</a>";
  auto dep = model.dependency_parents.find(row.did);
  if (dep != model.dependency_parents.end() && dep->second > 0 && depDepth == 0) {
    DependencyChip(html, model, dep->second);
  }
  SeenByChip(html, model, row.did);
  FlowChip(html, model, row.did);
  *html += "</td><td class=\"c-rule\">";
  auto t = model.type_names.find(row.device_type_id);
  if (t != model.type_names.end()) HtmlEscapeTo(html, t->second);
  *html += "</td><td class=\"c-ip mono\">";
  HtmlEscapeTo(html, row.primary_address);
  *html += "</td><td class=\"c-members\"></td><td class=\"c-actions\">";
  if (!row.builtin && (row.retired || row.is_monitored != 1)) {
    *html += "<button type=\"button\" class=\"nv-menu-btn\" aria-expanded=\"false\" aria-label=\"Actions for ";
    HtmlEscapeTo(html, label);
    *html += "\">⋯</button><div class=\"nv-menu\" data-did=\"" + did + "\" data-dname=\"";
    HtmlEscapeTo(html, label);
    *html += "\">";
    if (row.retired) {
      *html += "<button type=\"button\" class=\"mi-unretire\">Un-retire</button>";
    } else {
      *html += "<button type=\"button\" class=\"mi-retire\">Retire…</button>"
               "<button type=\"button\" class=\"mi-devdel\">Delete…</button>";
    }
    *html += "</div>";
  }
  *html += "<span class=\"nv-rowmsg\" data-rowmsg role=\"status\"></span></td></tr>";
}

int64_t DeviceRowsChangeAt(const DeviceListModel& model) {
  int64_t at = INT64_MAX;
  const int64_t tick = model.observe.tick > 0 ? model.observe.tick : 30;
  for (const auto& [did, row] : model.status_rows) {
    if (row.observed_at <= 0) continue;
    const int64_t interval = row.min_iv > 0 ? row.min_iv : tick;
    const int64_t staleAt = row.observed_at + 3 * interval + 1;
    if (staleAt > model.now) at = std::min(at, staleAt);
  }
  if (model.seen_by_available)
    for (const auto& [did, summary] : model.seen_by)
      if (SeenByHasProbes(summary)) at = std::min(at, SeenByDetailTextChangesAt(summary, model.now));
  return at;
}

void AppendStatusMarkerFacts(std::string* out, const DeviceStatusRow& row, int32_t tick, int64_t now) {
  const nv_status_look_t look = StatusLookOf(row.status, &row);
  if (!look.label) return;
  const bool stale = !look.noData && DeviceStatusIsStale(row, tick, now);
  out->append(reinterpret_cast<const char*>(&row.did), sizeof row.did);
  // The marker's look by its state word's first letters (each of the six
  // looks with a label has its own), and whether it is stale and when.
  out->push_back(look.state[0]);
  out->push_back(look.state[1]);
  out->push_back(static_cast<char>((look.noData ? 1 : 0) + (stale ? 2 : 0)));
  if (stale) out->append(reinterpret_cast<const char*>(&row.observed_at), sizeof row.observed_at);
}
