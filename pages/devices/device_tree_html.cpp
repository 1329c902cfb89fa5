// The discovery page's tree rows.
#include "pages/devices/device_tree_html.h"

#include "inventory/devices/device_tree.h"
#include "pages/frame/page_escape.h"

namespace {

constexpr char kCaretSvg[] =
    "<svg viewBox=\"0 0 16 16\" width=\"12\" height=\"12\" fill=\"currentColor\" aria-hidden=\"true\">"
    "<path d=\"M5 3l6 5-6 5z\"/></svg>";
constexpr char kGroupSvg[] =
    "<svg viewBox=\"0 0 16 16\" width=\"16\" height=\"16\" fill=\"none\" stroke=\"currentColor\" "
    "stroke-width=\"1.4\" aria-hidden=\"true\"><rect x=\"2\" y=\"2.5\" width=\"12\" height=\"4.5\" rx=\"1.2\"/>"
    "<rect x=\"2\" y=\"9\" width=\"12\" height=\"4.5\" rx=\"1.2\"/></svg>";
constexpr char kDeviceSvg[] =
    "<svg viewBox=\"0 0 16 16\" width=\"16\" height=\"16\" fill=\"none\" stroke=\"currentColor\" "
    "stroke-width=\"1.4\" aria-hidden=\"true\"><rect x=\"1.5\" y=\"4.5\" width=\"13\" height=\"7\" rx=\"1.5\"/>"
    "<circle cx=\"5\" cy=\"8\" r=\".8\" fill=\"currentColor\"/><circle cx=\"8\" cy=\"8\" r=\".8\" "
    "fill=\"currentColor\"/><circle cx=\"11\" cy=\"8\" r=\".8\" fill=\"currentColor\"/></svg>";
constexpr char kMoveSvg[] =
    "<svg viewBox=\"0 0 16 16\" width=\"14\" height=\"14\" fill=\"none\" stroke=\"currentColor\" "
    "stroke-width=\"1.4\" stroke-linecap=\"round\" aria-hidden=\"true\"><path d=\"M8 1.5v13M1.5 8h13M8 1.5l-2 2M8 "
    "1.5l2 2M8 14.5l-2-2M8 14.5l2-2M1.5 8l2-2M1.5 8l2 2M14.5 8l-2-2M14.5 8l-2 2\"/></svg>";

std::string FirstUpper(const std::string& word) {
  std::string out = word;
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

}  // namespace

const char* TreeStatusClass(const std::string& status) {
  if (status == "monitored") return "st-mon";
  if (status == "discovered") return "st-dsc";
  if (status == "warning") return "st-warn";
  if (status == "down") return "st-down";
  if (status == "degraded") return "st-degr";
  return "st-unk";
}

std::string TreeStatusLabel(const std::string& status) {
  if (status == "monitored") return "Monitored";
  if (status == "discovered") return "Discovered";
  if (status == "warning") return "Warning";
  if (status == "down") return "Down";
  return FirstUpper(status);
}

void DeviceTreeRowHtml(const DeviceTreeNode& node, bool hasChildren, std::string* out) {
  const char* cls = TreeStatusClass(node.status);
  const std::string did = std::to_string(node.did);
  *out += "<div class=\"row ";
  *out += cls;
  *out += "\" draggable=\"true\" data-status-live=\"device:" + did + ":status\">";
  *out += "<button class=\"caret";
  if (!hasChildren) *out += " placeholder";
  *out += "\" type=\"button\" aria-label=\"Expand\">";
  *out += kCaretSvg;
  *out += "</button><span class=\"ico\" data-kind=\"";
  HtmlEscapeTo(out, node.node_kind.empty() ? std::string("device") : node.node_kind);
  *out += "\">";
  *out += hasChildren ? kGroupSvg : kDeviceSvg;
  *out += "</span> <a class=\"name\" draggable=\"false\" href=\"/device?did=" + did + "\">";
  HtmlEscapeTo(out, node.display_name.empty() ? std::string("(unnamed)") : node.display_name);
  *out += "</a>";
  if (!node.primary_address.empty()) {
    *out += " <span class=\"addr\">";
    HtmlEscapeTo(out, node.primary_address);
    *out += "</span>";
  }
  if (!node.vendor.empty() || !node.model.empty()) {
    std::string vm = node.vendor;
    if (!vm.empty() && !node.model.empty()) vm += ' ';
    vm += node.model;
    *out += " <span class=\"vm\">";
    HtmlEscapeTo(out, vm);
    *out += "</span>";
  }
  if (!node.status.empty()) {
    *out += "<span class=\"st ";
    *out += cls;
    *out += "\">";
    // A device added by hand was not discovered.
    HtmlEscapeTo(out, node.status == "discovered" && node.is_custom ? std::string("Added by hand")
                                                                     : TreeStatusLabel(node.status));
    *out += "</span>";
  }
  *out += "<span class=\"row-actions\"><button class=\"btn-icon\" type=\"button\" aria-label=\"Move device\">";
  *out += kMoveSvg;
  *out += "</button></span></div>";
}

namespace {

// The list under the node with did parent (0 for the top level).
void ListUnder(const DeviceChildList* list, int64_t parent, std::string* out) {
  if (!list || list->count <= 0 || !list->first) return;
  *out += "<ul>";
  for (const DeviceTreeNode* n = list->first; n; n = n->next) {
    *out += "<li class=\"node\" data-did=\"" + std::to_string(n->did) + "\" data-parent=\"" +
            std::to_string(parent) + "\">";
    DeviceTreeRowHtml(*n, n->children.count > 0, out);
    ListUnder(&n->children, n->did, out);
    *out += "</li>";
  }
  *out += "</ul>";
}

}  // namespace

void DeviceTreeListHtml(const DeviceChildList* list, std::string* out) {
  const DeviceTreeNode* first = list ? list->first : nullptr;
  ListUnder(list, first ? first->parent_device_id : 0, out);
}
