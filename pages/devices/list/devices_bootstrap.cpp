// The devices page's bootstrap JSON.
#include "pages/devices/list/devices_bootstrap.h"

#include "pages/frame/page_escape.h"

namespace {

constexpr int kGroupLevelsMax = 64;

struct nv_boot_writer_t {
  const DeviceListModel* model;
  std::string* out;
  bool first;
};

void Text(std::string* out, const std::string& text) {
  *out += '"';
  JsonEscapeHtmlSafeAppend(out, text);
  *out += '"';
}

void GroupBootstrapJson(nv_boot_writer_t* w, const DeviceListRow& group, int depth) {
  if (depth > kGroupLevelsMax) return;
  std::string& out = *w->out;
  if (!w->first) out += ',';
  w->first = false;
  out += "{\"id\":" + std::to_string(group.did) + ",\"name\":";
  Text(&out, group.display_name);
  out += ",\"depth\":" + std::to_string(depth) + ",\"rules\":[";
  auto rules = w->model->rules_by_group.find(group.did);
  if (rules != w->model->rules_by_group.end()) {
    bool first = true;
    for (const auto& r : rules->second) {
      if (!first) out += ',';
      first = false;
      out += "{\"kind\":";
      Text(&out, r.rule_kind);
      out += ",\"value\":";
      Text(&out, r.rule_value);
      out += '}';
    }
  }
  out += "]}";
  auto sub = w->model->groups_by_parent.find(group.did);
  if (sub == w->model->groups_by_parent.end()) return;
  for (const auto* g : sub->second) GroupBootstrapJson(w, *g, depth + 1);
}

void IdNames(std::string* out, const std::map<int64_t, std::string>& names) {
  bool first = true;
  for (const auto& [id, name] : names) {
    if (!first) *out += ',';
    first = false;
    *out += "{\"id\":" + std::to_string(id) + ",\"name\":";
    Text(out, name);
    *out += '}';
  }
}

}  // namespace

std::string DevicesBootstrapJson(const DeviceListModel& model) {
  std::string out = "{\"groups\":[";
  nv_boot_writer_t w{&model, &out, true};
  auto top = model.groups_by_parent.find(0);
  if (top != model.groups_by_parent.end()) {
    for (const auto* g : top->second) GroupBootstrapJson(&w, *g, 0);
  }
  out += "],\"types\":[";
  IdNames(&out, model.type_names);
  out += "],\"probes\":[";
  IdNames(&out, model.probe_names);
  out += "],\"devices\":[";
  bool first = true;
  for (const auto& r : model.rows) {
    if (r.node_kind == "group") continue;
    if (!first) out += ',';
    first = false;
    out += "{\"id\":" + std::to_string(r.did) + ",\"name\":";
    Text(&out, DeviceRowLabel(r));
    out += ",\"ip\":";
    Text(&out, r.primary_address);
    out += ",\"dtid\":" + std::to_string(r.device_type_id) + ",\"pbid\":" + std::to_string(r.monitored_by_probe_id);
    if (r.builtin) out += ",\"sys\":1";
    out += '}';
  }
  out += "]}";
  return out;
}
