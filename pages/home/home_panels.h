// The home dashboard's eight builtin panels, each an HTML fragment rendered
// from one home snapshot, and the JSON that carries all eight to the page's
// refresh. Every text from the database passes the console's HTML escape;
// while the service is not observing, panels mark figures as the last
// known state (the " frozen" class, the hatch marker and the status line).
// Not here: gathering the snapshot (home_snapshot.h), the routes.
#pragma once

#include <string>
#include <vector>

#include "pages/home/home_snapshot.h"

std::string RenderKpisPanel(const nv_home_snapshot_t& s);
std::string RenderHygienePanel(const nv_home_snapshot_t& s);
std::string RenderHeatmapPanel(const nv_home_snapshot_t& s);
std::string RenderAttentionPanel(const nv_home_snapshot_t& s, int64_t now = 0);
std::string RenderEventsPanel(const nv_home_snapshot_t& s);
std::string RenderHomeAlertsPanel(const nv_home_snapshot_t& s, int64_t now = 0);
std::string RenderLinksPanel(const nv_home_snapshot_t& s);
std::string RenderHealthPanel(const nv_home_snapshot_t& s);
// On a new install (first_run), the card that leads to the first discovery
// scan; empty otherwise.
std::string RenderFirstRunPanel(const nv_home_snapshot_t& s);

// One grid row of the heat map; rowKey prefixes each cell's data-hcell.
std::string RenderHeatCells(const std::vector<nv_heat_cell_t>& cells, bool deviceRow, const std::string& label,
                            const std::string& rowKey);
// {"dbstate_html":...,"firstrun_html":...,"kpis_html":...,"health_html":...}:
// the database banner, the first-run card and the eight panels, keys in
// panel order; a snapshot whose read
// failed begins with the failure's "ok", "error" and "message" and, with a
// last known tally, its "as_of".
// now as for the two panels that read the clock (0 takes it).
std::string HomePanelsJson(const nv_home_snapshot_t& s, int64_t now = 0);
// Empty while observing, else the hatched status note of the KPI tiles.
std::string KpiFrozenNote(const nv_home_snapshot_t& s);
// SVG content (140 x 24) of a trend: segments of values >= 0, hatched gap
// rectangles for negative ones; *gaps gets their count.
std::string RenderSparkline(const std::vector<double>& values, const std::string& colour,
                            const std::string& patternId, int* gaps);
// "—" when not finite, "%.1f" below 1e15 in magnitude, else "%.4g".
std::string FormatPanelValue(double value);
