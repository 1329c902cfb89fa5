// The availability strip of the device page.
#include "pages/device/render/availability_strip.h"

#include <algorithm>
#include <cstdio>

#include "pages/device/data/device_page_format.h"
#include "pages/device/data/device_page_model.h"
#include "pages/device/render/device_history_chart.h"
#include "pages/frame/page_escape.h"

namespace {

constexpr double kWidth = 600.0;

void AppendRect(std::string* out, const char* format, double x, double width) {
  char buf[256];
  snprintf(buf, sizeof buf, format, x, width);
  *out += buf;
}

// Draws every interval of the list cut to [from, to]; the count drawn.
int DrawIntervals(const std::vector<TimeInterval>& list, int64_t from, int64_t to, double w, double minWidth,
                  const char* format, std::string* body) {
  int count = 0;
  for (const TimeInterval& i : list) {
    const int64_t a = std::max(i.from, from);
    const int64_t b = std::min(i.to, to);
    if (b <= a) continue;
    ++count;
    const double x = static_cast<double>(a - from) / w * kWidth;
    const double width = std::max(minWidth, static_cast<double>(b - a) * kWidth / w);
    AppendRect(body, format, x, width);
  }
  return count;
}

}  // namespace

void AvailabilityStrip(const DevicePageModel& model, std::string* out, int64_t from, int64_t to) {
  if (!out) return;
  const devicepage::CCLocaleScope numbers;
  const double w = to - from > 0 ? static_cast<double>(to - from) : 1.0;
  const double minWidth = model.range_text == "30d" ? 3.0 : 2.0;
  const int64_t monitoredFrom = model.first_observed_from > 0 ? std::max(from, model.first_observed_from) : to;
  const double x0 = std::clamp(static_cast<double>(monitoredFrom - from) / w * kWidth, 0.0, kWidth);

  std::string body =
      "<defs><pattern id=\"ddnd\" width=\"8\" height=\"8\" patternUnits=\"userSpaceOnUse\" "
      "patternTransform=\"rotate(-45)\"><rect width=\"8\" height=\"8\" fill=\"#e9ebee\"></rect><rect width=\"4\" "
      "height=\"8\" fill=\"#7c8288\"></rect></pattern><pattern id=\"dddown\" width=\"6\" height=\"6\" "
      "patternUnits=\"userSpaceOnUse\" patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" "
      "fill=\"#b50909\"></rect><rect width=\"3\" height=\"6\" fill=\"#f6c9c9\"></rect></pattern></defs>";
  char buf[256];
  if (x0 > 0.5) {
    snprintf(buf, sizeof buf,
             "<rect x=\"0\" y=\"0\" width=\"%.1f\" height=\"18\" fill=\"url(#ddnd)\" stroke=\"#7c8288\" "
             "stroke-width=\"1\"></rect>",
             x0);
    body += buf;
  }
  AppendRect(&body, "<rect x=\"%.1f\" y=\"0\" width=\"%.1f\" height=\"18\" fill=\"#008817\" rx=\"3\"></rect>", x0,
             std::max(kWidth - x0, 0.0));
  const int hatched = DrawIntervals(model.unobserved_intervals, from, to, w, minWidth,
                                    "<rect x=\"%.1f\" y=\"0\" width=\"%.1f\" height=\"18\" fill=\"url(#ddnd)\" "
                                    "stroke=\"#7c8288\" stroke-width=\"1\"></rect>",
                                    &body);
  const int outages = DrawIntervals(model.outages, from, to, w, minWidth,
                                    "<rect x=\"%.1f\" y=\"0\" width=\"%.1f\" height=\"18\" fill=\"url(#dddown)\" "
                                    "stroke=\"#1b1b1b\" stroke-width=\"1\"></rect>",
                                    &body);

  std::string label = "Device availability over the last " + RangeWords(model.range_text) + " — ";
  label += outages > 0 ? std::to_string(outages) + (outages == 1 ? " outage segment" : " outage segments")
                       : std::string("no outages");
  if (x0 > 0.5) label += " in the measured part of the range; the hatched span before it was not monitored";
  if (hatched > 0) {
    label += "; " + std::to_string(hatched) + (hatched == 1 ? " hatched span" : " hatched spans") +
             " inside the range " + (hatched == 1 ? "is" : "are") +
             " time Norvane itself was not observing (stopped or network-blind), counted as neither uptime nor "
             "downtime";
  }
  *out += "<svg width=\"100%\" height=\"18\" viewBox=\"0 0 600 18\" preserveAspectRatio=\"none\" role=\"img\" "
          "aria-label=\"";
  HtmlEscapeAppend(out, label);
  *out += "\" style=\"display:block;border-radius:3px\">";
  *out += body;
  *out += "</svg>";
}
