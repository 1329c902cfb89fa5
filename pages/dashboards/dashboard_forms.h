// The dashboard list page and the edit form: HTML of the list with its
// per-row forms, the editor's dashboard, widgets, add-widget and lifecycle
// cards, and the widget row cells. Every user text passes the HTML escape.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pages/dashboards/dashboard_layout.h"
#include "pages/dashboards/dashboard_store.h"

// What the editor offers in its Device, Group, Sensor and Sensor id fields
// (a number or code with its name); the fields take any value still.
struct nv_dash_edit_choices_t {
  std::vector<std::pair<int64_t, std::string>> devices, groups, sensors;
  std::vector<std::pair<std::string, std::string>> codes;
};

// A caller who may not change dashboards (below senior) sees the rows
// without their forms and a note saying who may.
std::string DashboardListHtml(const std::vector<nv_dashboard_t>& rows, bool canEdit = true);
// "Changing dashboards needs the senior tier."
extern const char kDashboardEditTierNote[];
// notice is program-made HTML (the one-time wallboard address) and is put in
// unescaped; an empty notice shows no banner. A problem notice is an alert,
// any other a status line.
// The widget types and fields read in words; a field the row's type does not
// read is hidden (and posted as it is).
std::string DashboardEditHtml(const nv_dashboard_t& row, const std::vector<nv_dash_widget_t>& widgets,
                              bool layoutReadable, const std::string& layoutError, const std::string& noticeHtml,
                              const std::string& formAction, bool canEdit = true, bool noticeIsProblem = false,
                              const nv_dash_edit_choices_t* choices = nullptr);
std::string WidgetEditCells(const std::string& prefix, const nv_dash_widget_t& widget,
                            const nv_dash_edit_choices_t* choices = nullptr);
std::string WidgetTypeSelect(const std::string& name, const std::string& current);
std::string WidgetSlotSelect(const std::string& name, const std::string& current);
std::string OptionHtml(const std::string& value, const std::string& current, const std::string& label);
std::string EditFieldHtml(const std::string& name, const std::string& label, const std::string& value, int size);
