// The list and edit pages' HTML. Names, titles, codes, texts and types are
// escaped for their context (element text or attribute value); ids and
// numbers are decimal.
#include "pages/dashboards/dashboard_forms.h"

#include "pages/frame/page_escape.h"

namespace {

// Each widget type in words, and the fields it reads besides its heading.
struct WidgetKind {
  const char* type;
  const char* label;
  const char* fields;  // blank-separated field names
};
const WidgetKind kKinds[] = {
    {"kpis", "Device and alert counts", ""},
    {"hygiene", "Hygiene: new devices to monitor", ""},
    {"heatmap", "Site heat map (latency and loss)", ""},
    {"attention", "Devices needing attention", ""},
    {"events", "Recent events", ""},
    {"alerts", "Active alerts", ""},
    {"links", "Top links by utilization", ""},
    {"health", "Monitoring health", ""},
    {"stat", "One sensor's value", "did code dpid"},
    {"chart", "One sensor's history chart", "did code dpid hours"},
    {"group", "A group's devices", "gid"},
    {"toptalkers", "Top talkers (flows)", "hours limit"},
    {"flowheat", "Traffic by exporter (flows)", "hours limit"},
    {"label", "Text", "text"},
};

// The fields of a widget row, in order, in words; the list a field offers.
struct WidgetField {
  const char* name;
  const char* label;
  int size;
  const char* list;
};
const WidgetField kFields[] = {
    {"did", "Device", 6, "nv-dash-devices"}, {"code", "Sensor type", 12, "nv-dash-codes"},
    {"dpid", "Sensor", 6, "nv-dash-sensors"}, {"gid", "Group", 6, "nv-dash-groups"},
    {"hours", "Hours shown", 3, nullptr},    {"limit", "Rows", 3, nullptr},
    {"text", "Text", 24, nullptr},
};

const WidgetKind* KindOf(const std::string& type) {
  for (const WidgetKind& k : kKinds)
    if (type == k.type) return &k;
  return nullptr;
}

// Whether the type reads the field: every field for an unknown or empty
// type (nothing is hidden that might matter).
bool TypeReads(const std::string& type, const char* field) {
  const WidgetKind* k = KindOf(type);
  if (!k) return true;
  const std::string list = std::string(" ") + k->fields + " ";
  return list.find(std::string(" ") + field + " ") != std::string::npos;
}

// The types that read a field, for the page script.
std::string TypesReading(const char* field) {
  std::string out;
  for (const WidgetKind& k : kKinds)
    if (TypeReads(k.type, field)) out += std::string(out.empty() ? "" : " ") + k.type;
  return out;
}

struct Zone {
  const char* value;
  const char* label;
};
const Zone kZones[] = {{"strip", "strip (full width)"}, {"left", "left column"}, {"rail", "rail"}};

std::string IdForm(int64_t dbid, const char* buttonClass, const char* act, const char* text) {
  return "<form class=\"nv-inlineform\" method=\"post\" action=\"/dash\"><input type=\"hidden\" name=\"id\" value=\"" +
         std::to_string(dbid) + "\"><button class=\"" + buttonClass + "\" name=\"act\" value=\"" + act + "\">" +
         text + "</button></form>";
}

std::string Button(const char* cls, const std::string& value, const char* text, const char* aria = nullptr) {
  std::string out = std::string("<button class=\"") + cls + "\" name=\"act\" value=\"" + HtmlEscape(value) + "\"";
  if (aria) out += std::string(" aria-label=\"") + aria + "\"";
  return out + ">" + text + "</button>";
}

std::string CardHead(const char* title) {
  return std::string("<div class=\"nv-card-hd\"><h2 class=\"sm\">") + title + "</h2></div>";
}

std::string TierNote() {
  return std::string("<div class=\"nv-card-bd nv-subnote\" role=\"note\">") + kDashboardEditTierNote + "</div>";
}

}  // namespace

const char kDashboardEditTierNote[] = "Changing dashboards needs the senior tier.";

std::string OptionHtml(const std::string& value, const std::string& current, const std::string& label) {
  return "<option value=\"" + HtmlEscape(value) + "\"" + (value == current ? " selected" : "") + ">" +
         HtmlEscape(label) + "</option>";
}

std::string WidgetTypeSelect(const std::string& name, const std::string& current) {
  std::string known;
  for (const WidgetKind& k : kKinds) known += std::string(known.empty() ? "" : " ") + k.type;
  std::string out =
      "<select name=\"" + HtmlEscape(name) + "\" aria-label=\"Widget type\" data-dash-type=\"" + known + "\">";
  bool selected = false;
  if (current.empty()) {
    out += "<option value=\"\" selected>(type)</option>";
    selected = true;
  }
  for (const WidgetKind& k : kKinds) {
    out += OptionHtml(k.type, current, k.label);
    selected = selected || current == k.type;
  }
  if (!selected) out += "<option value=\"" + HtmlEscape(current) + "\" selected>" + HtmlEscape(current) + "</option>";
  return out + "</select>";
}

std::string WidgetSlotSelect(const std::string& name, const std::string& current) {
  std::string out = "<select name=\"" + HtmlEscape(name) + "\" aria-label=\"Page zone\">";
  for (const Zone& z : kZones) out += OptionHtml(z.value, current, z.label);
  return out + "</select>";
}

std::string EditFieldHtml(const std::string& name, const std::string& label, const std::string& value, int size) {
  return "<label class=\"nv-ef\">" + HtmlEscape(label) + " <input name=\"" + HtmlEscape(name) + "\" value=\"" +
         HtmlEscape(value) + "\" size=\"" + std::to_string(size) + "\"></label>";
}

std::string WidgetEditCells(const std::string& prefix, const nv_dash_widget_t& w,
                            const nv_dash_edit_choices_t* choices) {
  std::string out = "<td class=\"nv-et-kind\">" + WidgetTypeSelect(prefix + "type", w.type) +
                    WidgetSlotSelect(prefix + "slot", w.slot) + "</td><td class=\"nv-et-fields\">";
  out += EditFieldHtml(prefix + "title", "Heading", w.title, 16);
  for (const WidgetField& f : kFields) {
    const std::string name = f.name;
    std::string value;
    if (name == "did") value = w.did != 0 ? std::to_string(w.did) : std::string();
    if (name == "code") value = w.code;
    if (name == "dpid") value = w.dpid > 0 ? std::to_string(w.dpid) : std::string();
    if (name == "gid") value = w.gid != 0 ? std::to_string(w.gid) : std::string();
    if (name == "hours") value = std::to_string(w.hours);
    if (name == "limit") value = std::to_string(w.limit);
    if (name == "text") value = w.text;
    // A field the type does not read is hidden, still posted as it is.
    out += "<label class=\"nv-ef\" data-dash-for=\"" + TypesReading(f.name) + "\"" +
           (TypeReads(w.type, f.name) ? "" : " hidden") + ">" + f.label + " <input name=\"" +
           HtmlEscape(prefix + name) + "\" value=\"" + HtmlEscape(value) + "\" size=\"" + std::to_string(f.size) +
           "\"" + (f.list && choices ? std::string(" list=\"") + f.list + "\"" : std::string()) + ">";
    // The name of the device, group or sensor a number or code names.
    if (choices && (name == "did" || name == "gid" || name == "dpid") && !value.empty()) {
      const auto& names = name == "did" ? choices->devices : name == "gid" ? choices->groups : choices->sensors;
      for (const auto& [id, label] : names)
        if (std::to_string(id) == value) out += " <span class=\"nv-ef-name\">" + HtmlEscape(label) + "</span>";
    }
    if (choices && name == "code" && !value.empty()) {
      for (const auto& [code, label] : choices->codes)
        if (code == value && !label.empty()) {
          out += " <span class=\"nv-ef-name\">" + HtmlEscape(label) + "</span>";
          break;
        }
    }
    out += "</label>";
  }
  return out + "</td>";
}

std::string DashboardChoiceLists(const nv_dash_edit_choices_t& choices) {
  std::string out = "<datalist id=\"nv-dash-devices\">";
  for (const auto& [id, label] : choices.devices)
    out += "<option value=\"" + std::to_string(id) + "\">" + HtmlEscape(label) + "</option>";
  out += "</datalist><datalist id=\"nv-dash-groups\">";
  for (const auto& [id, label] : choices.groups)
    out += "<option value=\"" + std::to_string(id) + "\">" + HtmlEscape(label) + "</option>";
  out += "</datalist><datalist id=\"nv-dash-codes\">";
  for (const auto& [code, label] : choices.codes)
    out += "<option value=\"" + HtmlEscape(code) + "\">" + HtmlEscape(label) + "</option>";
  out += "</datalist><datalist id=\"nv-dash-sensors\">";
  for (const auto& [id, label] : choices.sensors)
    out += "<option value=\"" + std::to_string(id) + "\">" + HtmlEscape(label) + "</option>";
  return out + "</datalist>";
}

std::string DashboardListHtml(const std::vector<nv_dashboard_t>& rows, bool canEdit) {
  std::string out =
      "<section class=\"nv-card\"><div class=\"nv-card-hd\"><h2>All dashboards</h2></div><table class=\"nv-table\">"
      "<thead><tr><th>Name</th><th>Home</th><th>Wallboard</th><th class=\"num\">Actions</th></tr></thead><tbody>";
  for (const nv_dashboard_t& d : rows) {
    const std::string id = std::to_string(d.dbid);
    out += "<tr><td><a class=\"nv-rowlink\" href=\"/dash?id=" + id + "\">" + HtmlEscape(d.dname) + "</a>";
    if (d.is_builtin) out += " <span class=\"nv-subnote\">builtin</span>";
    out += "</td><td>";
    out += d.is_home   ? std::string("<span class=\"nv-badge nv-badge-ok\">home</span>")
           : canEdit ? IdForm(d.dbid, "nv-btn nv-btn-outline nv-btn-sm", "home", "Make home")
                     : std::string("<span class=\"nv-subnote\">no</span>");
    out += "</td><td>";
    out += d.wall_hash.empty() ? "<span class=\"nv-subnote\">off</span>" : "<span class=\"nv-badge nv-badge-warn\">on</span>";
    out += "</td><td class=\"num nv-rowacts\"><a class=\"nv-btn nv-btn-outline nv-btn-sm\" href=\"/dash/edit?id=" + id +
           "\">" + (canEdit ? "Edit" : "Settings") + "</a>";
    if (!d.is_builtin && canEdit) out += IdForm(d.dbid, "nv-btn nv-btn-danger nv-btn-sm", "del", "Delete");
    out += "</td></tr>";
  }
  out += "</tbody></table>";
  if (!canEdit) return out + TierNote() + "</section>";
  out += "</section>";
  out +=
      "<section class=\"nv-card\">" + CardHead("New dashboard") +
      "<form class=\"nv-card-bd nv-createform\" method=\"post\" action=\"/dash\"><label class=\"nv-field\">Name "
      "<input name=\"dname\" placeholder=\"e.g. NOC wall, Branch overview\" maxlength=\"120\" required></label>"
      "<button class=\"nv-btn nv-btn-primary\" name=\"act\" value=\"create\">Create dashboard</button></form></section>";
  return out;
}

std::string DashboardEditHtml(const nv_dashboard_t& row, const std::vector<nv_dash_widget_t>& widgets,
                              bool layoutReadable, const std::string& layoutError, const std::string& noticeHtml,
                              const std::string& formAction, bool canEdit, bool noticeIsProblem,
                              const nv_dash_edit_choices_t* choices) {
  std::string out;
  if (!canEdit) out += "<section class=\"nv-card\">" + TierNote() + "</section>";
  if (!noticeHtml.empty()) {
    out += std::string("<section class=\"nv-card\"><div class=\"nv-card-bd nv-banner") +
           (noticeIsProblem ? "\" role=\"alert\">" : " nv-banner-ok\" role=\"status\">") + noticeHtml +
           "</div></section>";
  }
  if (!layoutReadable) {
    out += "<section class=\"nv-card\"><div class=\"nv-card-bd nv-banner nv-banner-warn\">Stored layout was unreadable (" +
           HtmlEscape(layoutError) + "); saving will write a fresh one.</div></section>";
  }
  out += "<form method=\"post\" action=\"" + HtmlEscape(formAction) + "\">";
  if (!canEdit) out += "<fieldset class=\"nv-bare-fieldset\" disabled>";
  out += "<section class=\"nv-card\">" + CardHead("Dashboard") +
         "<div class=\"nv-card-bd nv-field-row\"><label class=\"nv-field\">Name <input name=\"dname\" value=\"" +
         HtmlEscape(row.dname) +
         "\" maxlength=\"120\"></label><label class=\"nv-field nv-field-narrow\">Wallboard refresh (s) <input "
         "name=\"refresh_s\" type=\"number\" min=\"5\" max=\"3600\" value=\"" +
         std::to_string(row.refresh_s) +
         "\"></label><div class=\"nv-field-btn\"><button class=\"nv-btn nv-btn-primary\" name=\"act\" value=\"save\">"
         "Save changes</button></div></div></section>";
  out +=
      "<section class=\"nv-card\"><div class=\"nv-card-hd\"><h2 class=\"sm\">Widgets</h2><span class=\"nv-hd-note\">"
      "top-to-bottom within each zone</span></div><table class=\"nv-table nv-edit-table\"><thead><tr><th>Type &amp; "
      "zone</th><th>Settings</th><th class=\"num\">Order</th></tr></thead><tbody>";
  for (size_t i = 0; i < widgets.size(); ++i) {
    const std::string n = std::to_string(i);
    out += "<tr data-dash-row>" + WidgetEditCells("w" + n + "_", widgets[i], choices) +
           "<td class=\"num nv-rowacts\">" +
           Button("nv-btn nv-btn-outline nv-btn-sm", "up:" + n, "&#8593;", "Move up") +
           Button("nv-btn nv-btn-outline nv-btn-sm", "dn:" + n, "&#8595;", "Move down") +
           Button("nv-btn nv-btn-danger nv-btn-sm", "rm:" + n, "Remove") + "</td></tr>";
  }
  out += "</tbody></table></section>";
  out += "<section class=\"nv-card\">" + CardHead("Add widget") +
         "<div class=\"nv-card-bd nv-addwidget\"><table class=\"nv-edit-table nv-edit-table-bare\"><tbody><tr "
         "data-dash-row>" +
         WidgetEditCells("n_", nv_dash_widget_t(), choices) + "<td class=\"num\">" +
         Button("nv-btn nv-btn-outline", "add", "Add widget") + "</td></tr></tbody></table></div></section>";
  out += "<section class=\"nv-card\">" + CardHead("Lifecycle") + "<div class=\"nv-card-bd nv-lifecycle\">";
  if (row.is_builtin) out += Button("nv-btn nv-btn-outline", "reset", "Reset to shipped default");
  if (!row.is_home) out += Button("nv-btn nv-btn-outline", "home", "Make home");
  out += row.wall_hash.empty() ? Button("nv-btn nv-btn-outline", "wall_on", "Enable wallboard")
                               : Button("nv-btn nv-btn-danger", "wall_off", "Revoke wallboard token");
  if (!row.is_builtin) out += Button("nv-btn nv-btn-danger", "del", "Delete dashboard");
  out += "</div></section>";
  if (!canEdit) out += "</fieldset>";
  out += "</form>";
  if (choices) out += DashboardChoiceLists(*choices);
  return out;
}
