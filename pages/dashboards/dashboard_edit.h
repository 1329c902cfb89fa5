// What one post of the dashboard edit form does to the stored dashboard:
// save name, refresh period and the widget rows; move, remove or add a
// widget; reset the builtin layout; issue or revoke the wallboard token;
// make home; delete. The route, the access check and the audit row belong to
// the caller, which gets the message to show and the audit detail to write.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "pages/dashboards/dashboard_layout.h"
#include "pages/dashboards/dashboard_store.h"

class CDBU;

// A posted form field by name, empty when absent.
using nv_dash_form_fn = std::function<std::string(const std::string& name)>;

struct nv_dash_edit_result_t {
  std::string messageHtml;  // program-made HTML for the edit page's notice
  std::string auditDetail;  // empty: nothing to audit
  bool deleted = false;     // the dashboard is gone: the caller redirects to the list
  bool problem = false;     // the message says why nothing (or not all) was done
};

// "The dashboard name is too long (190 characters at most)."
std::string DashNameTooLongMessage();
// One widget row of the form under prefix (w3_, n_) with the given type.
// keepWidth is the width the row's stored widget had (the form has no field
// for it).
nv_dash_widget_t ReadWidgetForm(const nv_dash_form_fn& field, const std::string& prefix, const std::string& type,
                                const std::string& keepWidth = "m");
// Applies act to the dashboard row (as read before the post).
nv_dash_edit_result_t ApplyDashboardEditAct(CDBU* db, const nv_dashboard_t& row, const std::string& act,
                                            const nv_dash_form_fn& field);
