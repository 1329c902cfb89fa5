// The shared page frame, read from the embedded frame fragments.
#include "pages/frame/page_frame.h"

#include "pages/frame/page_escape.h"
#include "web/access/signed_in_name.h"
#include "web/format/template_fill.h"
#include "web/server/web_assets.h"
#include "web/server/web_request.h"

namespace {

std::string Fragment(const char* name) {
  std::string text;
  if (!WebAssetText(name, &text)) return std::string();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

std::string FrameHeaderHtml(std::string_view current, std::string_view userName) {
  std::string html = Fragment("frame-header.html");
  if (!current.empty()) {
    const std::string mark = "data-nav=\"" + std::string(current) + "\"";
    const size_t at = html.find(mark);
    if (at != std::string::npos) html.insert(at + mark.size(), " aria-current=\"page\"");
  }
  TemplateReplaceAll(&html, "{{USER}}", HtmlEscape(userName));
  return html;
}

std::string FrameTextSizeScript() { return Fragment("frame-textsize.html"); }

std::string FrameDevicesLink(std::string_view tabsSuffix) {
  constexpr std::string_view kLead = "&amp;";
  if (tabsSuffix.empty()) return "/devices";
  if (tabsSuffix.substr(0, kLead.size()) == kLead) tabsSuffix.remove_prefix(kLead.size());
  return "/devices?" + std::string(tabsSuffix);
}

std::string CurrentUserName(CDBU* db, CWebRequest* request) {
  const int64_t uid = request && request->Identified() ? request->Uid() : 0;
  const std::string name = SignedInName(db, uid);
  return name.empty() ? std::string("operator") : name;
}

void FillFrameUser(std::string* page, std::string_view userName, std::string_view tier) {
  const std::string user = HtmlEscape(userName);
  const std::string rank = HtmlEscape(tier);
  TemplateFill(page, {{"{{USER}}", user}, {"{{TIER}}", rank}});
}
