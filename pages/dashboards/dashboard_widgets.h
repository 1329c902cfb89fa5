// The data widgets of a custom dashboard: a sensor's stat and chart, group status
// counts and the flow widgets' heads and notes. Each renderer returns its body HTML and never
// fails; texts from users and the database pass the HTML escape.
#pragma once

#include <cstdint>
#include <string>

#include "pages/dashboards/dashboard_layout.h"

class CDBU;
class CDBUBindList;
class CEventStore;
class CTsdbStoreSet;
class FlowStore;
struct ObserveState;

// What one render hands every data widget.
struct nv_dash_widget_context_t {
  CDBU* db = nullptr;
  CTsdbStoreSet* stores = nullptr;
  CEventStore* events = nullptr;
  FlowStore* flows = nullptr;
  const ObserveState* observe = nullptr;
  int64_t now = 0;
};

// The body of a stat, chart, group, toptalkers or flowheat widget; false
// for any other type.
bool RenderDataWidget(const nv_dash_widget_context_t& ctx, const nv_dash_widget_t& widget, const std::string& key,
                      std::string* body);

// Whether a stat or chart widget names a sensor: a sensor id, or a device
// and a code.
bool WidgetNamesSensor(const nv_dash_widget_t& widget);
// The condition and order, from " WHERE" on, that read the widget's sensor
// row as the first row of a query over nrvn_s_device_parameter dp joined to
// nrvn_s_parameter_def pd (the code as a bound value added to values): the
// sensor of the widget's sensor id, else the device's sensor of the code
// that keeps the code's series (the first made, a vantage copy never), which
// is what a widget stored before sensor ids showed. Only for a widget that
// names a sensor.
std::string WidgetSensorClause(const nv_dash_widget_t& widget, CDBUBindList* values);

std::string RenderStatWidget(CDBU* db, CTsdbStoreSet* stores, CEventStore* events, const nv_dash_widget_t& widget,
                             const ObserveState& state, int64_t now);
std::string RenderChartWidget(CDBU* db, CTsdbStoreSet* stores, const nv_dash_widget_t& widget,
                              const ObserveState& state, int64_t now);
std::string RenderGroupWidget(CDBU* db, const nv_dash_widget_t& widget, const ObserveState& state, int64_t now);
std::string RenderTopTalkersWidget(const nv_dash_widget_context_t& ctx, const nv_dash_widget_t& widget);
// The panel key names the cells ("<key>-ex-<exporter>h<i>").
std::string RenderFlowHeatWidget(const nv_dash_widget_context_t& ctx, const nv_dash_widget_t& widget,
                                 const std::string& key);
// The local time of t as "hh:mm", or "Mon d hh:mm" with the date.
std::string FlowHeatTimeLabel(bool withDate, int64_t t);
// Local year * 400 + local day of the year.
int64_t LocalDayKey(int64_t t);
