// One dashboard row into HTML: every widget's body through the renderer of
// its type, wrapped into a card keyed by its panel, placed into the page
// zones (strip, left column, rail) of the console or wall template, or
// returned as the refresh JSON of the bodies. An unreadable layout renders as
// a "Layout error" label; an unknown type as a note naming it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pages/dashboards/dashboard_layout.h"
#include "pages/dashboards/dashboard_store.h"

class CDBU;
class CEventStore;
class CTsdbStoreSet;
class FlowStore;
struct ObserveState;
struct nv_home_snapshot_t;

struct nv_dash_card_t {
  std::string key;
  std::string body;
  std::string card;
};

bool IsBuiltinPanelType(const std::string& type);

void RenderDashboardWidgets(CDBU* db, CTsdbStoreSet* stores, CEventStore* events, FlowStore* flows,
                            const nv_dashboard_t& row, const std::string& heatMode,
                            std::vector<nv_dash_widget_t>* widgets, std::vector<nv_dash_card_t>* cards, bool* hasKpis,
                            nv_home_snapshot_t* snapshot);

// Mode 1 is the wall view; any other a console page. Always 0.
constexpr int kDashboardWallMode = 1;
int FillDashboardPage(CDBU* db, CTsdbStoreSet* stores, CEventStore* events, FlowStore* flows,
                      const nv_dashboard_t& row, int mode, const std::string& templateText,
                      const std::string& brandName, const std::string& userName, const std::string& tier,
                      const std::string& heatMode, const std::string& actionsHtml, std::string* page);

// {"<key>_html":"<body>",...} in card order. Always 0.
int DashboardPanelsJson(CDBU* db, CTsdbStoreSet* stores, CEventStore* events, FlowStore* flows,
                        const nv_dashboard_t& row, const std::string& heatMode, std::string* json);

std::string WrapWidgetCard(const std::string& key, const nv_dash_widget_t& widget, const std::string& body);
std::string RenderBuiltinPanel(const nv_dash_widget_t& widget, const nv_home_snapshot_t& snapshot);
std::string RenderLabelWidget(const nv_dash_widget_t& widget);
// Empty while observing; else the hatched status note of a widget.
std::string WidgetFrozenNote(const ObserveState& state);
