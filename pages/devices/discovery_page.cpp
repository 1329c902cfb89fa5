// The discovery page and the live status feed.
#include "pages/devices/discovery_page.h"

#include <memory>

#include "platform/net/packet_capture.h"
#include "inventory/devices/device_tree.h"
#include "inventory/status/observe_status.h"
#include "storage/dbu/dbu.h"
#include "pages/devices/device_tree_html.h"
#include "pages/devices/status_feed_share.h"
#include "pages/frame/page_escape.h"
#include "service/datahome/data_home_write_watch.h"
#include "service/text/json_text.h"
#include "web/format/template_fill.h"
#include "web/server/gzip_answer.h"
#include "web/server/web_assets.h"
#include "web/server/db_read_failure.h"
#include "web/server/web_request.h"

namespace {

constexpr char kTemplate[] = "discovery.tmpl.html";

// Passive discovery listens for LLDP and CDP frames, which needs the
// packet-capture library and the raw-socket capability.
constexpr char kCaptureNotice[] =
    "<div class=\"npcapbar\" role=\"note\" style=\"margin:0 0 10px;padding:8px 12px;border-radius:6px;"
    "background:#fdf8ec;border:1px solid #f0dcb4;border-left:4px solid #e5a000;color:#1b1b1b;font-size:13px\">"
    "<b>Packet capture not available</b> &#8212; passive discovery (LLDP/CDP capture) is disabled on this server: "
    "the packet-capture library (libpcap) is missing, or the service lacks the CAP_NET_RAW capability. Active "
    "discovery and polling still run.</div>";

constexpr char kEmptyState[] =
    "<div class=\"empty\"><b>No devices yet</b> Run a discovery sweep to populate the inventory.</div>";

}  // namespace

std::string DiscoveryTreeText(CDBU* db, bool packetCapture) {
  std::string text;
  if (!packetCapture) text += kCaptureNotice;
  DeviceTree tree;
  // A failed load leaves the tree empty: the page shows the empty state.
  (void)DeviceTreeLoad(db, &tree);
  if (tree.root.children.count > 0) {
    text += "<div class=\"devtree\" data-tree data-move-url=\"/api/device/move\">";
    DeviceTreeListHtml(&tree.root.children, &text);
    text += "</div>";
  } else {
    text += kEmptyState;
  }
  return text;
}

int HandleDiscoveryPage(CWebRequest* request, CDBU* db, const std::string& userName, const std::string& tier) {
  std::string page;
  if (!WebAssetText(kTemplate, &page)) {
    const std::string missing = TemplateMissingText(kTemplate);
    request->SendHtml(missing.data(), static_cast<int>(missing.size()));
    return 1;
  }
  const std::string tree = DiscoveryTreeText(db, PcapAvailable());
  // One pass, so that no name of a device or user is taken for a
  // placeholder.
  const std::string user = HtmlEscape(userName);
  const std::string rank = HtmlEscape(tier);
  TemplateFill(&page, {{"{{USER}}", user}, {"{{TIER}}", rank}, {"{{DEVICETREE}}", tree}});
  request->SendHtml(page.data(), static_cast<int>(page.size()));
  return 0;
}

namespace {

// One feed for every poller of the process.
CStatusFeedShare g_statusFeed;

}  // namespace

int HandleStatusFeed(CWebRequest* request, CDBU* db, int64_t now) {
  const std::shared_ptr<const CStatusFeed> feed =
      g_statusFeed.Get(db ? db->ConnectionSerial() : 0, now, [db, now](bool* failed) {
        bool unread = false;
        std::string json = ObserveStatusJson(db, now, &unread);
        // The statuses not read answer as a failure, carrying the last known
        // ones (each stale, as of its time).
        if (unread && json.size() > 1) json.insert(1, DbReadFailureJsonFields(db) + ",");
        // A data home that takes no writes: what is shown is not kept.
        const std::string homeFault = DataHomeWriteFault();
        if (!homeFault.empty() && json.size() > 1)
          json.insert(1, "\"data_home_fault\":" + JsonQuote(homeFault) + ",");
        *failed = unread;
        return json;
      });
  const std::string& text = feed->Text();
  // The feed's gzip stream is made once for every poller that takes it.
  if (!request->IsHead() && text.size() > kGzipMinBytes && WebAcceptsGzip(request)) {
    if (const std::string* packed = feed->Gzip()) return request->SendJsonGzip(*packed);
  }
  return request->SendJson(text.data(), static_cast<int>(text.size()));
}
