// Reading and writing the dashboard layout text with the forgiving JSON path
// helpers: each widget field is found by its own path from the start.
#include "pages/dashboards/dashboard_layout.h"

#include <cmath>
#include <cstring>

#include "protocols/http/json_reader.h"

namespace {

bool RawStringAt(const std::string& layout, const std::string& path, std::string* out) {
  int pos = 0;
  if (!JsonSeekPath(layout.c_str(), static_cast<int>(layout.size()), path, &pos)) return false;
  JsonSkipSpaces(layout.c_str(), static_cast<int>(layout.size()), &pos);
  std::string raw;
  if (!JsonReadString(layout.c_str(), static_cast<int>(layout.size()), &pos, &raw)) return false;
  *out = raw;
  return true;
}

bool NumberAt(const std::string& layout, const std::string& path, double* out) {
  double v = 0;
  if (!JsonGetNumber(layout.c_str(), static_cast<int>(layout.size()), path, &v)) return false;
  if (!std::isfinite(v)) return false;
  *out = v;
  return true;
}

int64_t TruncInt64(double v) {
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(v);
}

int32_t TruncInt32(double v) {
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// True when the text is exactly an object whose widgets member is an empty
// array, blanks allowed between the tokens.
bool IsEmptyWidgetsArray(const std::string& layout) {
  const char* t = layout.c_str();
  const int n = static_cast<int>(layout.size());
  int pos = 0;
  if (!JsonSeekPath(t, n, "widgets", &pos)) return false;
  JsonSkipSpaces(t, n, &pos);
  if (pos >= n || t[pos] != '[') return false;
  ++pos;
  JsonSkipSpaces(t, n, &pos);
  return pos < n && t[pos] == ']';
}

// A string member read as the writer writes it (escaped, without control
// characters but line feeds), so that it reads the same after a save.
std::string StoredText(const std::string& raw) {
  std::string out;
  for (const char c : LayoutJsonUnescape(raw)) {
    if (static_cast<unsigned char>(c) >= 0x20 || c == '\n') out.push_back(c);
  }
  return out;
}

}  // namespace

std::string LayoutJsonUnescape(const std::string& raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (i + 1 >= raw.size()) {
      out.push_back('\\');
      break;
    }
    const char e = raw[++i];
    if (e == 'n') {
      out.push_back('\n');
    } else if (e == 't') {
      out.push_back('\t');
    } else if (e == 'u') {
      if (raw.size() - (i + 1) >= 4) {
        out.push_back('?');
        i += 4;
      } else {
        out.push_back('u');
      }
    } else {
      out.push_back(e);
    }
  }
  return out;
}

void LayoutJsonEscape(const std::string& text, std::string* out) {
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(c);
    } else if (c == '\n') {
      out->append("\\n");
    } else if (u < 0x20) {
      continue;
    } else {
      out->push_back(c);
    }
  }
}

bool ParseDashboardLayout(const std::string& layout, std::vector<nv_dash_widget_t>* widgets, std::string* error) {
  widgets->clear();
  if (layout.find("\"widgets\"") == std::string::npos) {
    if (error) *error = "layout has no widgets array";
    return false;
  }
  // The array is walked once; each element's fields are then found inside
  // that element's own text, so a long layout is read in one pass.
  const char* t = layout.c_str();
  const int n = static_cast<int>(layout.size());
  int pos = 0;
  bool inArray = JsonSeekPath(t, n, "widgets", &pos);
  if (inArray) {
    JsonSkipSpaces(t, n, &pos);
    inArray = pos < n && t[pos] == '[';
    ++pos;
  }
  for (int i = 0; inArray && i < kDashboardWidgetMax; ++i) {
    JsonSkipSpaces(t, n, &pos);
    if (pos >= n || t[pos] == ']') break;
    const int start = pos;
    if (!JsonSkipValue(t, n, &pos) || pos <= start) break;
    const std::string element = layout.substr(static_cast<size_t>(start), static_cast<size_t>(pos - start));
    JsonSkipSpaces(t, n, &pos);
    if (pos < n && t[pos] == ',') {
      ++pos;
    } else {
      inArray = false;  // this element is the last one that can be followed
    }
    nv_dash_widget_t w;
    double num = 0;
    std::string raw;
    if (RawStringAt(element, "type", &raw)) {
      w.type = StoredText(raw);
    } else {
      if (!NumberAt(element, "did", &num)) break;
      w.type = "unknown";
    }
    raw.clear();
    if (RawStringAt(element, "w", &raw) && !raw.empty()) w.w = raw;
    raw.clear();
    if (RawStringAt(element, "slot", &raw) && !raw.empty()) w.slot = raw;
    if (RawStringAt(element, "code", &raw)) w.code = StoredText(raw);
    if (RawStringAt(element, "title", &raw)) w.title = StoredText(raw);
    if (RawStringAt(element, "text", &raw)) w.text = StoredText(raw);
    if (NumberAt(element, "did", &num)) w.did = TruncInt64(num);
    if (NumberAt(element, "dpid", &num) && num > 0) w.dpid = TruncInt64(num);
    if (NumberAt(element, "gid", &num)) w.gid = TruncInt64(num);
    if (NumberAt(element, "hours", &num) && num > 0) w.hours = TruncInt32(num);
    if (NumberAt(element, "limit", &num) && num > 0) w.limit = TruncInt32(num);
    if (w.w != "s" && w.w != "m" && w.w != "l" && w.w != "xl") w.w = "m";
    if (w.slot != "strip" && w.slot != "left" && w.slot != "rail") w.slot = "left";
    if (w.type == "flowheat") {
      w.hours = Clamp(w.hours, 2, 168);
      w.limit = Clamp(w.limit, 1, 25);
    }
    widgets->push_back(std::move(w));
  }
  if (widgets->empty()) {
    if (IsEmptyWidgetsArray(layout)) return true;
    if (error) *error = "widgets array is empty";
    return false;
  }
  return true;
}

std::string WriteDashboardLayout(const std::vector<nv_dash_widget_t>& widgets) {
  std::string out = "{\"widgets\":[";
  bool first = true;
  auto text = [&out](const char* name, const std::string& value) {
    out.append(",\"").append(name).append("\":\"");
    LayoutJsonEscape(value, &out);
    out.push_back('"');
  };
  auto number = [&out](const char* name, int64_t value) {
    out.append(",\"").append(name).append("\":").append(std::to_string(value));
  };
  for (const nv_dash_widget_t& w : widgets) {
    if (!first) out.push_back(',');
    first = false;
    out.append("{\"type\":\"");
    LayoutJsonEscape(w.type, &out);
    out.push_back('"');
    text("w", w.w);
    text("slot", w.slot);
    if (w.did != 0) number("did", w.did);
    if (w.dpid > 0) number("dpid", w.dpid);
    if (w.gid != 0) number("gid", w.gid);
    if (!w.code.empty()) text("code", w.code);
    if (!w.title.empty()) text("title", w.title);
    if (!w.text.empty()) text("text", w.text);
    const bool flow = w.type == "toptalkers" || w.type == "flowheat";
    if (w.type == "chart" || flow) number("hours", w.hours);
    if (flow) number("limit", w.limit);
    out.push_back('}');
  }
  out.append("]}");
  return out;
}
