// The edit form's acts over the dashboard store. Numbers from the form are
// read strictly (a field that is not a whole decimal counts as absent).
#include "pages/dashboards/dashboard_edit.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "pages/frame/page_escape.h"
#include "storage/dbu/dbu.h"
#include "web/server/request_timing.h"

namespace {

bool Decimal(const std::string& text, int64_t* out) {
  if (text.empty() || text.size() > 20) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = strtoll(text.c_str(), &end, 10);
  if (errno != 0 || !end || *end != '\0') return false;
  *out = v;
  return true;
}

int32_t Int32Field(const std::string& text) {
  int64_t v = 0;
  if (!Decimal(text, &v)) return 0;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// The notice of a change the database did not store.
std::string NotStored(CDBU* db, const char* prefix) {
  return HtmlEscape(DbFailureSentence(prefix, "the database could not store the change",
                                      db && CDBU::LostOnThisThread(db) != 0) +
                    ".");
}

}  // namespace

std::string DashNameTooLongMessage() {
  char text[96];
  snprintf(text, sizeof text, "The %s is too long (%u characters at most).", "dashboard name",
           static_cast<unsigned>(kDashboardNameMax));
  return text;
}

nv_dash_widget_t ReadWidgetForm(const nv_dash_form_fn& field, const std::string& p, const std::string& type,
                                const std::string& keepWidth) {
  nv_dash_widget_t w;
  w.type = type;
  w.w = keepWidth == "s" || keepWidth == "l" || keepWidth == "xl" ? keepWidth : "m";
  w.slot = field(p + "slot");
  w.title = field(p + "title");
  w.text = field(p + "text");
  w.code = field(p + "code");
  int64_t v = 0;
  if (Decimal(field(p + "did"), &v)) w.did = v;
  if (Decimal(field(p + "dpid"), &v) && v > 0) w.dpid = v;
  if (Decimal(field(p + "gid"), &v)) w.gid = v;
  const int32_t hours = Int32Field(field(p + "hours"));
  if (hours > 0) w.hours = hours;
  const int32_t limit = Int32Field(field(p + "limit"));
  if (limit > 0) w.limit = limit;
  if (w.slot != "strip" && w.slot != "left" && w.slot != "rail") w.slot = "left";
  return w;
}

nv_dash_edit_result_t ApplyDashboardEditAct(CDBU* db, const nv_dashboard_t& row, const std::string& act,
                                            const nv_dash_form_fn& field) {
  nv_dash_edit_result_t r;
  const std::string id = std::to_string(row.dbid);
  std::vector<nv_dash_widget_t> widgets;
  ParseDashboardLayout(row.layout, &widgets, nullptr);
  if (act == "save") {
    std::string name = field("dname");
    if (DashboardNameUnits(name) > kDashboardNameMax) {
      r.problem = true;
      r.messageHtml = HtmlEscape(DashNameTooLongMessage());
      return r;
    }
    std::vector<nv_dash_widget_t> posted;
    for (int i = 0; i < kDashboardWidgetMax; ++i) {
      const std::string p = "w" + std::to_string(i) + "_";
      const std::string type = field(p + "type");
      if (type.empty()) break;
      const std::string width = static_cast<size_t>(i) < widgets.size() ? widgets[i].w : std::string("m");
      posted.push_back(ReadWidgetForm(field, p, type, width));
    }
    if (!posted.empty() && SaveDashboardLayout(db, row.dbid, WriteDashboardLayout(posted)) != 0) {
      r.problem = true;
      r.messageHtml = NotStored(db, "Nothing was saved: ");
      return r;
    }
    if (name.empty()) name = row.dname;
    int refresh = Int32Field(field("refresh_s"));
    if (refresh <= 0) refresh = row.refresh_s;
    if (UpdateDashboardSettings(db, row.dbid, name, refresh) != 0) {
      r.problem = true;
      r.messageHtml = NotStored(db, posted.empty() ? "Nothing was saved: " : "The widgets were saved, the name and refresh period not: ");
      return r;
    }
    r.messageHtml = "Saved.";
  } else if (act.rfind("up:", 0) == 0 || act.rfind("dn:", 0) == 0 || act.rfind("rm:", 0) == 0) {
    int64_t k = -1;
    if (!Decimal(act.substr(3), &k) || k < 0 || k >= static_cast<int64_t>(widgets.size())) return r;
    const size_t i = static_cast<size_t>(k);
    if (act[0] == 'r') {
      widgets.erase(widgets.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (act[0] == 'u') {
      if (i > 0) std::swap(widgets[i - 1], widgets[i]);
    } else if (i + 1 < widgets.size()) {
      std::swap(widgets[i], widgets[i + 1]);
    }
    if (SaveDashboardLayout(db, row.dbid, WriteDashboardLayout(widgets)) != 0) {
      r.problem = true;
      r.messageHtml = NotStored(db, "The widgets were not changed: ");
    }
  } else if (act == "add") {
    const std::string type = field("n_type");
    if (type.empty()) return r;
    if (widgets.size() >= static_cast<size_t>(kDashboardWidgetMax)) {
      r.problem = true;
      r.messageHtml = "A dashboard holds " + std::to_string(kDashboardWidgetMax) + " widgets at most.";
      return r;
    }
    widgets.push_back(ReadWidgetForm(field, "n_", type));
    if (SaveDashboardLayout(db, row.dbid, WriteDashboardLayout(widgets)) != 0) {
      r.problem = true;
      r.messageHtml = NotStored(db, "The widget was not added: ");
      return r;
    }
    r.messageHtml = "Widget added.";
  } else if (act == "reset") {
    if (row.is_builtin != 1) return r;
    if (ResetBuiltinDashboardLayout(db) != 0) {
      r.problem = true;
      r.messageHtml = NotStored(db, "The layout was not reset: ");
      return r;
    }
    r.messageHtml = "Layout reset to the shipped default.";
    r.auditDetail = "reset the builtin dashboard layout";
  } else if (act == "wall_on") {
    std::string token;
    if (!CreateWallToken(db, row.dbid, &token)) {
      r.problem = true;
      r.messageHtml = NotStored(db, "No wallboard address was issued: ");
      return r;
    }
    r.messageHtml =
        "Wallboard enabled. The URL below is shown ONCE; treat it as a password.<div class=\"dashw-value\" "
        "style=\"font-size:0.95rem;word-break:break-all\">/wall?t=" +
        HtmlEscape(token) + "</div>";
    r.auditDetail = "issued a wallboard access token for dashboard " + id;
  } else if (act == "wall_off") {
    if (row.wall_hash.empty()) {
      r.problem = true;
      r.messageHtml = "This dashboard has no wallboard token.";
      return r;
    }
    if (!db || RevokeWallToken(db, row.dbid) != 0) {
      r.problem = true;
      r.messageHtml = NotStored(db, "The wallboard token was not revoked: ");
      return r;
    }
    r.messageHtml = "Wallboard token revoked.";
    r.auditDetail = "revoked the wallboard token for dashboard " + id;
  } else if (act == "home") {
    if (SetHomeDashboard(db, row.dbid) != 0) {
      r.problem = true;
      r.messageHtml = NotStored(db, "The home dashboard was not changed: ");
      return r;
    }
    r.messageHtml = "This is the home dashboard now.";
    r.auditDetail = "set dashboard " + id + " as the home page";
  } else if (act == "del") {
    if (DeleteDashboard(db, row.dbid) == 0) {
      r.deleted = true;
      r.auditDetail = "deleted dashboard " + id;
    } else if (row.is_builtin != 0) {
      r.problem = true;
      r.messageHtml = "The builtin dashboard cannot be deleted (reset it instead).";
    } else {
      r.problem = true;
      r.messageHtml = NotStored(db, "The dashboard was not deleted: ");
    }
  }
  return r;
}
