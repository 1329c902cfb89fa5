// The ticket queue: the six status filters with their counts, the archive
// bar, the incident table with one action per row, and the foot note.
#include <string>

#include "pages/frame/page_escape.h"
#include "pages/frame/page_routines.h"
#include "pages/tickets/tickets_page.h"
#include "web/access/audit_trail.h"
#include "web/format/value_format.h"

namespace {

struct FilterPill {
  const char* key;
  const char* label;
};

constexpr FilterPill kPills[] = {{"active", "Active"},     {"unacked", "Unacknowledged"}, {"ack", "Acknowledged"},
                                 {"cleared24", "Cleared — 24 h"}, {"all", "All"},         {"archived", "Archived"}};

}  // namespace

bool TicketMatchesFilter(const nv_ticket_page_row_t& row, std::string_view filter, int64_t now) {
  if (filter == "archived") return row.archived != 0;
  if (row.archived != 0) return false;
  if (filter == "all") return true;
  if (filter == "unacked") return row.state == "active";
  if (filter == "ack") return row.state == "acknowledged";
  if (filter == "cleared24") return row.state == "cleared" && row.cleared_at >= now - 86400;
  return row.state != "cleared";
}

void RenderTicketQueue(const std::vector<nv_ticket_page_row_t>& rows, const std::vector<nv_ticket_page_row_t>& counting,
                       int64_t archivedCount, const std::map<int64_t, std::string>& sites, std::string_view filter,
                       std::string_view tabText, const std::vector<int64_t>& tabIds, int64_t now, std::string* out,
                       int tierRank) {
  if (!out) return;
  std::string& o = *out;
  o += "<div class=\"tk-filters\" role=\"group\" aria-label=\"Filter incidents by status\">";
  for (const FilterPill& p : kPills) {
    int64_t n = 0;
    if (std::string_view(p.key) == "archived") {
      n = archivedCount;
    } else {
      for (const nv_ticket_page_row_t& r : counting) n += TicketMatchesFilter(r, p.key, now) ? 1 : 0;
    }
    const bool on = filter == p.key;
    o += "<a class=\"tk-pill";
    o += on ? " on\" aria-current=\"true\"" : "\"";
    o += " href=\"" + TicketQueueLink(p.key, tabText) + "\">";
    o += p.label;
    o += " " + Int64ToText(n) + "</a>";
  }
  o += "</div>";
  if (filter == "archived") {
    o += "<div class=\"tk-archbar\"><span class=\"st-hint\">Archived incidents are out of the queue for good — "
         "retention put them here, and only you can remove them. Deleting an incident deletes its notes and timeline "
         "with it.</span>";
    if (archivedCount > 0 && tierRank >= 3) {
      const std::string n = Int64ToText(archivedCount);
      o += "<button type=\"button\" class=\"st-btn tk-delall\" data-tk-archdelall=\"" + n +
           "\">Delete all archived (" + n + ")</button>";
    }
    o += "</div>";
  }
  o += "<section class=\"st-card\" aria-label=\"Incident queue\"><div class=\"nv-tablescroll\" role=\"region\" "
       "tabindex=\"0\" aria-label=\"Incident queue table\"><table class=\"st-table tk-q\"><thead><tr>"
       "<th scope=\"col\">Severity</th><th scope=\"col\">Alert</th><th scope=\"col\">Device</th>"
       "<th scope=\"col\">Incident</th><th scope=\"col\">Status</th><th scope=\"col\">Assignee</th>"
       "<th scope=\"col\">Raised</th><th scope=\"col\"><span class=\"nv-sr-only\">Actions</span></th></tr></thead>"
       "<tbody>";
  const std::string filterTail = filter == "active" ? std::string() : "&amp;filter=" + std::string(filter);
  int written = 0;
  for (const nv_ticket_page_row_t& r : rows) {
    if (!TicketMatchesFilter(r, filter, now)) continue;
    ++written;
    const std::string id = Int64ToText(r.aid);
    const std::string did = Int64ToText(r.did);
    o += "<tr><td class=\"tk-c-sev\">" + TicketSeverityBadge(r.severity) + "</td>";
    o += "<td class=\"tk-c-alert\"><span class=\"tk-alert-t\">" +
         HtmlEscape(PrefixWithLabel(r.sensor_label, TicketAlertText(r))) + "</span>";
    if (TicketIsHeld(r)) {
      o += "<span class=\"tk-suppill tk-heldpill\">Held since " + TicketTimeText(r.held_at) + "</span>";
    }
    if (r.suppressed_children > 0) {
      o += "<span class=\"tk-suppill\">" + Int64ToText(r.suppressed_children) +
           (r.suppressed_children == 1 ? " child suppressed</span>" : " children suppressed</span>");
    }
    o += "</td><td class=\"tk-c-dev\"><a class=\"st-mono\" href=\"/device?did=" + did + "\">" +
         (r.device.empty() ? "device " + did : HtmlEscape(r.device)) + "</a>";
    auto site = sites.find(r.did);
    o += "<span class=\"tk-site\">" +
         (site == sites.end() || site->second.empty() ? std::string("—") : HtmlEscape(site->second)) + "</span></td>";
    bool open = false;
    for (int64_t v : tabIds) open = open || v == r.aid;
    std::string tabs(tabText);
    if (!open) tabs += tabs.empty() ? id : "," + id;
    o += "<td class=\"tk-c-id\"><a class=\"tk-idlink st-mono\" href=\"/tickets?active=" + id + "&amp;tabs=" + tabs +
         filterTail + "\">NV-" + id + "</a></td>";
    o += "<td>" + TicketStateBadge(r.state) + "</td>";
    o += "<td class=\"mut\">" + (r.assignee.empty() ? std::string("—") : HtmlEscape(r.assignee)) + "</td>";
    const std::string age = TicketAgeText(r.raised_at, now);
    o += "<td class=\"mut\">" + TicketTimeText(r.raised_at) + (age.empty() ? std::string() : " · " + age) + "</td>";
    o += "<td class=\"tk-c-act\">";
    if (r.archived != 0) {
      if (tierRank >= 3) {
        o += "<button type=\"button\" class=\"tk-del\" data-tk-archdel=\"" + id +
             "\" aria-label=\"Delete archived incident NV-" + id + "\">Delete</button>";
      }
    } else if (r.state == "active") {
      o += "<button type=\"button\" class=\"tk-ackbtn\" data-tk-ack=\"" + id +
           "\" aria-label=\"Acknowledge incident NV-" + id + "\">Acknowledge</button>";
    } else if (tierRank < 2) {
      // Clearing and reopening need the mid tier.
    } else if (r.state == "cleared") {
      o += "<button type=\"button\" class=\"st-act\" data-tk-reopen=\"" + id + "\" aria-label=\"Reopen incident NV-" +
           id + "\">Reopen</button>";
    } else {
      o += "<button type=\"button\" class=\"st-act\" data-tk-clear=\"" + id +
           "\" aria-label=\"Clear incident NV-" + id + "\">Clear</button>";
    }
    o += "</td></tr>";
  }
  if (written == 0) {
    o += "<tr><td colspan=\"8\" class=\"st-empty\">Nothing here — no incidents match this filter right now.</td></tr>";
  }
  o += "</tbody></table></div></section>";
  o += "<p class=\"st-result\" data-tk-msg role=\"status\"></p>";
  o += "<p class=\"st-hint tk-foot\">Every alert is an incident from the moment it fires, with its own number (NV-N), "
       "its owner and its notes. Acknowledge assigns it to you and stops repeat notifications; the alert engine clears "
       "it automatically when the condition recovers, and you can clear it by hand at any time — that records who "
       "did. Reopen brings a cleared incident back. Dependency-suppressed alerts are listed under their root-cause "
       "incident rather than as incidents of their own. A cleared incident is archived once it has been finished with "
       "for long enough, and feeds Reports → Alert history.</p>";
}
