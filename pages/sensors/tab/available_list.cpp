#include "pages/sensors/tab/available_list.h"

#include <algorithm>
#include <map>

#include "discovery/classify/classify_text.h"
#include "inventory/catalog/sensor_categories.h"
#include "pages/frame/page_escape.h"
#include "pages/sensors/tab/method_notes.h"
#include "pages/sensors/tab/sensor_list.h"
#include "pages/sensors/tab/sensor_text.h"
#include "pages/sensors/tab/sensors_view.h"
#include "web/format/value_format.h"

namespace {

std::string Esc(const std::string& text) {
  std::string out;
  HtmlEscapeAppend(&out, text);
  return out;
}

void ItemsHtml(const std::vector<ParameterDefRow>& entries, std::vector<size_t> items, std::string* out) {
  std::stable_sort(items.begin(), items.end(), [&](size_t a, size_t b) {
    return ToLowerCopy(entries[a].name) < ToLowerCopy(entries[b].name);
  });
  for (size_t i : items) AvailableSensorItemHtml(entries[i], out);
}

}  // namespace

void GroupCountHtml(size_t count, std::string* out) {
  const std::string n = std::to_string(count);
  *out += "<span class=\"cat-group-count\" data-group-count data-group-total=\"" + n + "\"><span data-count-num>" + n +
          "</span><span class=\"nv-sr-only\"> sensors</span></span>";
}

void AvailableSensorItemHtml(const ParameterDefRow& e, std::string* out) {
  const std::string p = std::to_string(e.pid);
  const std::string m = MethodDisplayName(e.method_code, e.method_name);
  const int ci = SensorCategoryIndex(e.category);
  const int si = SensorSubcategoryIndex(e.category, e.subcategory);
  std::string hay = e.code + " " + e.method_code + " " + m + " ";
  hay += ci >= 0 && si >= 0 ? std::string(SensorCategoryAt(ci).description) + " " + SensorSubcategoryAt(si).label
                            : std::string("Uncategorized");
  if (e.undetected) hay += " not detected at discovery";
  if (e.not_run_by_remote) hay += " not run by the remote probe " + e.remote_probe_label;
  hay = ToLowerCopy(hay);
  *out += "<li class=\"cat-item\" data-pid=\"" + p + "\" data-method=\"" + Esc(e.method_code) + "\" data-hay=\"" +
          Esc(hay) + "\">";
  *out += "<input type=\"checkbox\" class=\"cat-pick\" id=\"cat-pick-" + p + "\" data-cat-pick data-pid=\"" + p + "\">";
  *out += "<label class=\"cat-body\" for=\"cat-pick-" + p + "\"><span class=\"sensor-name\">" + Esc(e.name) +
          "</span><span class=\"sensor-meta\"><span class=\"cat-meth\">" + Esc(m) + "</span>";
  const std::string unit = UnitLabel(e.unit);
  if (!unit.empty()) *out += " &middot; " + Esc(unit);
  if (e.default_poll_interval > 0) *out += " &middot; every " + Esc(ShortIntervalText(e.default_poll_interval));
  if (e.undetected) {
    *out += " &middot; <span class=\"cat-flag\" data-cat-flag=\"undetected\">not detected at discovery</span>";
  }
  if (e.not_run_by_remote) {
    *out += " &middot; <span class=\"cat-flag\" data-cat-flag=\"remote\">not run by the remote probe " +
            Esc(e.remote_probe_label) + "</span>";
  }
  *out += "</span></label>";
  *out += "<button type=\"button\" class=\"st-btn ms-addbtn\" data-sensor-test data-pid=\"" + p +
          "\" data-sensor-name=\"" + Esc(e.name) + "\" aria-label=\"Test " + Esc(e.name) + "\">Test</button>";
  *out += "<button type=\"button\" class=\"st-btn ms-addbtn\" data-sensor-add data-pid=\"" + p +
          "\" data-sensor-name=\"" + Esc(e.name) + "\" aria-label=\"Add " + Esc(e.name) + "\">+ Add</button>";
  *out += "<span class=\"sensor-test-result\" data-test-result hidden></span></li>";
}

void AvailableCategoryGroupsHtml(const std::vector<ParameterDefRow>& entries, std::string* out) {
  if (entries.empty()) {
    *out += "<p class=\"cat-empty\">Everything discovered on this device is monitored or queued.</p>";
    return;
  }
  std::map<int, std::map<int, std::vector<size_t>>> groups;
  for (size_t i = 0; i < entries.size(); ++i) {
    const int ci = SensorCategoryIndex(entries[i].category);
    const int si = SensorSubcategoryIndex(entries[i].category, entries[i].subcategory);
    if (ci >= 0 && si >= 0) {
      groups[ci][si].push_back(i);
    } else {
      groups[6][-1].push_back(i);
    }
  }
  for (const auto& [ci, subs] : groups) {
    size_t total = 0;
    for (const auto& s : subs) total += s.second.size();
    if (ci == 6) {
      *out += "<details class=\"cat-group cat-uncat\" data-cat=\"\"><summary><span class=\"cat-group-name\">"
              "Uncategorized</span>";
      GroupCountHtml(total, out);
      *out += "</summary><p class=\"cat-uncat-note\">Custom sensors with no category yet (created before categories "
              "existed). Assign one from the Active sensors table of a device that monitors the sensor, or add it "
              "here first.</p><ul class=\"sensor-list\">";
      ItemsHtml(entries, subs.begin()->second, out);
      *out += "</ul></details>";
      continue;
    }
    const SensorCategory& c = SensorCategoryAt(ci);
    *out += std::string("<details class=\"cat-group\" data-cat=\"") + c.code +
            "\"><summary><span class=\"cat-group-name\">" + Esc(c.description) + "</span>";
    GroupCountHtml(total, out);
    *out += "</summary><div class=\"cat-subs\">";
    for (const auto& [si, items] : subs) {
      const SensorSubcategory& s = SensorSubcategoryAt(si);
      *out += std::string("<details class=\"cat-sub\" data-sub=\"") + s.code +
              "\"><summary><span class=\"cat-sub-name\">" + Esc(s.label) + "</span>";
      GroupCountHtml(items.size(), out);
      *out += "</summary><ul class=\"sensor-list\">";
      ItemsHtml(entries, items, out);
      *out += "</ul></details>";
    }
    *out += "</div></details>";
  }
}

void AvailableSensorsHtml(const DeviceSensorsView& view, std::string* out) {
  *out += AvailableListNotesHtml(view.context, view.counts);
  AvailableCategoryGroupsHtml(view.available, out);
}
