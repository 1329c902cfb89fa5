// The devices page's "show" and "q" query texts (first line and the rest of
// the input) through the filter's parser, the search's trim and the
// percent-encoding of its echo, the tree search and the Show options;
// aborts when a promised shape breaks: the canonical text parses back to
// the same filter, the trimmed text has no edge blanks and no upper-case
// ASCII and trims to itself, the encoding keeps only unreserved bytes and
// "%XX", and a name reaches the options only escaped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "pages/devices/list/device_list_filter.h"
#include "pages/frame/page_escape.h"

namespace {

bool Unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool IsHexUpper(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\n');
  const std::string show = input.substr(0, cut).c_str();  // as a query value: up to a NUL
  const std::string q = cut == std::string::npos ? std::string() : std::string(input.substr(cut + 1).c_str());

  const DeviceListFilter f = ParseDeviceListFilter(show.c_str());
  if (f.kind < kShowAll || f.kind > kShowFlowSilent) abort();
  const std::string canonical = DeviceListFilterText(f);
  const DeviceListFilter back = ParseDeviceListFilter(canonical.c_str());
  if (back.kind != f.kind || back.group_id != f.group_id || back.probe_id != f.probe_id) abort();
  if (f.kind == kShowGroup && f.group_id <= 0) abort();
  if (f.kind == kShowProbeOnly && f.probe_id < 2) abort();

  const std::string needle = TrimCopy(q.c_str());
  if (!needle.empty()) {
    const char first = needle.front(), last = needle.back();
    for (char c : {first, last}) {
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') abort();
    }
  }
  for (char c : needle) {
    if (c >= 'A' && c <= 'Z') abort();
  }
  if (TrimCopy(needle.c_str()) != needle) abort();
  const std::string encoded = PercentEncode(needle);
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (Unreserved(encoded[i])) continue;
    if (encoded[i] != '%' || i + 2 >= encoded.size() || !IsHexUpper(encoded[i + 1]) || !IsHexUpper(encoded[i + 2])) {
      abort();
    }
    i += 2;
  }

  // A small inventory whose names are the search text.
  std::vector<DeviceFilterRow> rows(4);
  rows[0].did = 5, rows[0].node_kind = "group", rows[0].label = q;
  rows[1].did = 6, rows[1].parent = 5, rows[1].node_kind = "group", rows[1].label = "sub";
  rows[2].did = 7, rows[2].parent = 6, rows[2].node_kind = "device", rows[2].label = q, rows[2].flow_badge = 1;
  rows[3].did = 8, rows[3].parent = 8, rows[3].node_kind = "group", rows[3].label = "loop";  // its own parent
  DeviceTreeView view;
  DeviceTreeSearch(rows, f, q.c_str(), 1, &view);
  if (view.match_count != static_cast<int32_t>(view.visible_devices.size())) abort();
  if (!view.active && (f.kind != kShowAll || !needle.empty())) abort();
  std::string html;
  DeviceFilterOptionsHtml(rows, {{5, q}, {8, "loop"}}, {{9, q}}, f, &html, AnyDeviceSendsFlow(rows));
  if (!q.empty()) {
    // The same options drawn with a stand-in name, each stand-in then
    // replaced by the escaped search text, give the very same markup: a
    // name reaches the options escaped and nowhere else.
    const std::string stand = "@@name@@";
    std::string expected;
    DeviceFilterOptionsHtml(rows, {{5, stand}, {8, "loop"}}, {{9, stand}}, f, &expected, AnyDeviceSendsFlow(rows));
    std::string escaped;
    HtmlEscapeAppend(&escaped, q);
    for (size_t at = expected.find(stand); at != std::string::npos; at = expected.find(stand, at + escaped.size())) {
      expected.replace(at, stand.size(), escaped);
    }
    if (html != expected) abort();
  }
  return 0;
}
