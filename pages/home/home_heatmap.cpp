// The site heat map panel: one row per site with hourly cells, the worst
// devices of each site behind a toggle, axis and legend.
#include <string>

#include "inventory/catalog/operator_texts.h"
#include "pages/frame/page_routines.h"
#include "pages/home/home_panels.h"
#include "pages/home/home_panels_unread.h"
#include "web/access/audit_trail.h"

namespace {

const char* LevelClass(const nv_heat_cell_t& c) {
  if (c.no_data) return c.not_observed ? "lv-none lv-unobs" : "lv-none";
  if (c.over) return "over";
  static const char* const kLevels[] = {"lv0", "lv1", "lv2", "lv3", "lv4"};
  const int l = c.level < 0 ? 0 : (c.level > 4 ? 4 : c.level);
  return kLevels[l];
}

std::string BoundNote(const nv_home_snapshot_t& s) {
  if (s.series_devices_total <= kHomeSeriesStoreLimit) return std::string();
  return "from the first " + Int64ToText(kHomeSeriesStoreLimit) + " of " + Int64ToText(s.series_devices_total) +
         " devices with stored series";
}

}  // namespace

std::string RenderHeatCells(const std::vector<nv_heat_cell_t>& cells, bool deviceRow, const std::string& label,
                            const std::string& rowKey) {
  std::string out = "<div class=\"nv-heat-cells\" role=\"grid\" aria-label=\"" + HtmlEscapeFull(label) +
                    "\"><div class=\"nv-heat-cellrow\" role=\"row\">";
  for (size_t k = 0; k < cells.size(); ++k) {
    const std::string title = HtmlEscapeFull(cells[k].title);
    out += "<div role=\"gridcell\" tabindex=\"";
    out += k == 0 ? "0" : "-1";
    out += "\" class=\"";
    out += deviceRow ? "nv-heat-devcell " : "nv-heat-cell ";
    out += LevelClass(cells[k]);
    out += "\" data-hcell=\"" + HtmlEscapeFull(rowKey) + "h" + Int64ToText(static_cast<int64_t>(k)) +
           "\" aria-label=\"" + title + "\" title=\"" + title + "\"></div>";
  }
  out += "</div></div>";
  return out;
}

std::string RenderHeatmapPanel(const nv_home_snapshot_t& s) {
  if (s.read.Failed()) return RenderHeatmapUnread();
  const bool loss = s.heat_mode == "loss";
  std::string out =
      "<section class=\"nv-card nv-heat\" aria-label=\"Latency and packet loss heatmap by site and hour\">"
      "<div class=\"nv-heat-hd\"><h2>Site heatmap — 24 h · devices with ping sensors</h2>"
      "<div class=\"nv-seg\" role=\"group\" aria-label=\"Heatmap metric\" data-heat-seg>"
      "<button type=\"button\" data-heat=\"latency\" aria-pressed=\"";
  out += loss ? "false" : "true";
  out += "\">Latency</button><button type=\"button\" data-heat=\"loss\" aria-pressed=\"";
  out += loss ? "true" : "false";
  out += "\">Packet loss</button></div><span class=\"nv-heat-sub\">";
  out += loss ? "median packet loss per site · last 24 h · darker = worse · red = over 2% threshold"
              : "median latency per site · last 24 h · darker = slower · red = over 150 ms threshold";
  out += " · hatched = not measured";
  const std::string bound = BoundNote(s);
  if (!bound.empty()) out += " · " + HtmlEscapeFull(bound);
  out += "</span></div>";

  const char* banner = "<div class=\"nv-heat-frozen\" role=\"status\"><span aria-hidden=\"true\" class=\"nv-hatch\"></span>";
  if (!s.observing) {
    out += banner + HtmlEscapeFull(ObserveStatusLine(s.observe)) + "</div>";
  } else if (s.unobserved_24h > 0) {
    std::string text = "Norvane was not observing for " + FormatDurationHm(s.unobserved_24h) + " of the last 24 h";
    if (s.blind_24h > 0) text += " (network-blind for " + FormatDurationHm(s.blind_24h) + ")";
    text += " — those hours are hatched, not quiet";
    out += banner + HtmlEscapeFull(text) + "</div>";
  }

  if (s.heat_sites.empty()) {
    if (s.has_ping_sensors)
      out += "<div class=\"nv-empty\"><strong>No site data to chart yet.</strong>Group devices into sites and collect "
             "a response-time or loss metric, and this heatmap fills in one row per site. On a single-location "
             "network you may not need it.</div>";
    else
      out += "<div class=\"nv-empty\"><strong>No ping sensors attached.</strong>Add ping from a device’s Manage "
             "sensors page to populate this panel.</div>";
    out += "</section>";
    return out;
  }

  const std::string prefix = loss ? "Hourly packet loss for " : "Hourly latency for ";
  out += "<div class=\"nv-heat-grid\" data-heat-grid>";
  for (size_t i = 0; i < s.heat_sites.size(); ++i) {
    const nv_heat_site_t& site = s.heat_sites[i];
    const std::string idx = Int64ToText(static_cast<int64_t>(i));
    const std::string block = "nv-site-" + idx + "-devs";
    const std::string name = HtmlEscapeFull(site.name);
    out += "<div class=\"nv-heat-siterow\" data-site=\"" + idx +
           "\"><div class=\"nv-heat-line\"><button type=\"button\" class=\"nv-heat-sitebtn\" data-site-toggle "
           "aria-expanded=\"false\" aria-controls=\"" +
           block + "\"><span aria-hidden=\"true\" class=\"caret\">▸</span>" + name + "</button>" +
           RenderHeatCells(site.cells, false, prefix + site.name + ", last 24 hours", "s" + idx + "_") + "</div>";
    out += "<div class=\"nv-heat-sub-block\" id=\"" + block + "\" data-site-devs hidden>";
    for (size_t j = 0; j < site.devices.size(); ++j) {
      const nv_heat_device_t& dev = site.devices[j];
      out += "<div class=\"nv-heat-devrow\"><div class=\"nv-heat-devname\">" + HtmlEscapeFull(dev.name) + "</div>" +
             RenderHeatCells(dev.cells, true, prefix + dev.name + ", last 24 hours",
                             "d" + idx + "_" + Int64ToText(static_cast<int64_t>(j)) + "_") +
             "</div>";
    }
    if (!site.devices.empty())
      out += "<div class=\"nv-heat-foot\">Showing worst " + Int64ToText(static_cast<int64_t>(site.devices.size())) +
             " of " + FormatCountNoun(site.device_count, "device", "devices") + " · <a href=\"/devices\" data-site=\"" +
             name + "\">all " + name + " devices →</a></div>";
    out += "</div></div>";
  }
  out += "</div>";
  out += "<div class=\"nv-heat-axis\"><div class=\"spacer\"></div><div class=\"labels\"><span>-24 h</span><span>-18 "
         "h</span><span>-12 h</span><span>-6 h</span><span>now</span></div></div>";
  out += "<div class=\"nv-heat-legend\"><span>";
  out += loss ? "0%" : "0 ms";
  out += "</span>";
  for (int l = 0; l < 5; ++l) out += "<span aria-hidden=\"true\" class=\"sw lv" + Int64ToText(l) + "\"></span>";
  out += "<span>";
  out += loss ? "2%" : "150 ms";
  out += "</span><span aria-hidden=\"true\" class=\"sw over\"></span><span>over threshold</span>"
         "<span aria-hidden=\"true\" class=\"sw lv-none\"></span><span>no data</span>"
         "<span aria-hidden=\"true\" class=\"sw lv-none lv-unobs\"></span><span>not observed</span>"
         "<span class=\"hint\">click a site name to expand its devices</span></div>";
  out += "</section>";
  return out;
}
