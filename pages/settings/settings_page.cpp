// The settings page frame.
#include "pages/settings/settings_page.h"

#include "pages/frame/page_escape.h"
#include "web/format/template_fill.h"
#include "web/access/accounts/tiers.h"
#include "web/access/audit_trail.h"
#include "web/server/web_assets.h"
#include "web/server/web_request.h"
#include "web/server/db_read_failure.h"

namespace {

constexpr char kTemplate[] = "settings.tmpl.html";
constexpr std::string_view kBegin = "<!--{{SENIOR_ONLY_BEGIN}}-->";
constexpr std::string_view kEnd = "<!--{{SENIOR_ONLY_END}}-->";

}  // namespace

std::string ApplySeniorBlocks(std::string text, bool senior) {
  for (;;) {
    const size_t begin = text.find(kBegin);
    if (begin == std::string::npos) break;
    const size_t end = text.find(kEnd, begin + kBegin.size());
    if (end == std::string::npos) {
      text.erase(begin);
      break;
    }
    if (senior) {
      text.erase(end, kEnd.size());
      text.erase(begin, kBegin.size());
    } else {
      text.erase(begin, end + kEnd.size() - begin);
    }
  }
  for (size_t at = text.find(kEnd); at != std::string::npos; at = text.find(kEnd, at)) text.erase(at, kEnd.size());
  return text;
}

std::string SettingsPageText(const std::string& userName, const std::string& tier, const std::string& auditRows,
                             bool* missing) {
  std::string page;
  if (missing) *missing = false;
  if (!WebAssetText(kTemplate, &page)) {
    if (missing) *missing = true;
    return std::string();
  }
  const bool senior = TierRank(tier) >= 3;
  page = ApplySeniorBlocks(std::move(page), senior);
  const std::string user = HtmlEscape(userName);
  const std::string rank = HtmlEscape(tier);
  // One pass, so that no user name is taken for a placeholder.
  TemplateFill(&page, {{"{{BRAND_INITIAL}}", "N"},
                       {"{{BRAND_NAME}}", "Norvane"},
                       {"{{BRAND_TAG}}", "PROD"},
                       {"{{USER}}", user},
                       {"{{TIER}}", rank},
                       {"{{AUDIT_ROWS}}", senior ? auditRows : std::string()}});
  return page;
}

int HandleSettingsPage(CWebRequest* request, CDBU* db, const std::string& userName, const std::string& tier) {
  std::string audit;
  // Below senior the audit trail is not read at all.
  // A trail not read is said in its table, never shown as an empty one.
  if (TierRank(tier) >= 3 && RenderAuditRows(db, &audit) != 0) {
    audit = std::string("<tr><td colspan=\"5\" class=\"mut\" role=\"alert\">Not shown: the audit trail could not be "
                        "read (") +
            DbReadFailureReason(db) + ").</td></tr>";
  }
  bool missing = false;
  const std::string page = SettingsPageText(userName, tier, audit, &missing);
  if (missing) {
    const std::string text = TemplateMissingText(kTemplate);
    request->SendHtml(text.data(), static_cast<int>(text.size()));
    return 1;
  }
  request->SendHtml(page.data(), static_cast<int>(page.size()));
  return 0;
}
