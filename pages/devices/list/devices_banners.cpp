// The devices page's banners.
#include "pages/devices/list/devices_banners.h"

#include "inventory/status/device_status.h"
#include "inventory/status/observe_status.h"
#include "pages/devices/list/devices_model.h"
#include "web/server/db_read_failure.h"

void DevicesReadFailureBannerHtml(const DeviceListModel& model, const CDbReadOutcome& facts, std::string* html) {
  if (!html || (!model.read.Failed() && !facts.Failed())) return;
  std::string text;
  if (model.last_known && !model.rows.empty()) {
    text = "The inventory could not be read: the devices below are the last known state, as of " +
           FormatHourMinute(model.last_known_at) +
           ", without their groups. Reload the page once the database answers.";
  } else if (model.last_known) {
    text = "The inventory could not be read, so no device is listed: this is not an empty inventory. Reload the page "
           "once the database answers.";
  } else {
    text = "Part of the inventory could not be read (group rules, types, probes, dependencies, the last discovery "
           "run, flow senders or statuses), so what is shown may be incomplete. Reload the page once the database "
           "answers.";
  }
  *html += DbReadFailureBannerHtml(model.read.Failed() ? model.read.Failure() : facts.Failure(), text);
}

void ObserveBannerHtml(const ObserveState& state, std::string* html) {
  if (!html || state.observing) return;
  *html += "<div class=\"nv-banner nv-banner-warn nv-observe\" role=\"status\" data-observe=\"";
  // The clock text is digits and a colon only.
  const std::string since = FormatHourMinute(state.since);
  if (state.last_beat > 0 && state.blind) {
    *html += "blind\"><span class=\"nv-hatch\" aria-hidden=\"true\"></span><strong>Statuses frozen since " + since +
             "</strong> &#8212; Norvane is network-blind (its own link is down), so no device is being re-judged; the "
             "markers below show the last known state.</div>";
  } else if (state.last_beat > 0) {
    *html += "frozen\"><span class=\"nv-hatch\" aria-hidden=\"true\"></span><strong>Statuses frozen since " + since +
             "</strong> &#8212; Norvane is not observing (stopped or paused); the markers below show the last known "
             "state, not the current one.</div>";
  } else {
    *html += "starting\"><span class=\"nv-hatch\" aria-hidden=\"true\"></span><strong>Norvane is starting up</strong> "
             "&#8212; no poll cycle has run yet; the statuses below are the last recorded state, not yet "
             "re-observed.</div>";
  }
}

void DevicesBannersHtml(CDBU* db, int64_t now, bool packetCapture, std::string* html) {
  ObserveState state;
  (void)LoadObserveState(db, &state, now);
  DevicesBannersHtml(state, packetCapture, html);
}

void DevicesBannersHtml(const ObserveState& state, bool packetCapture, std::string* html) {
  ObserveBannerHtml(state, html);
  if (!packetCapture) {
    // The same words as the discovery page's notice; there is nothing to
    // download on this platform (the library is a system package).
    *html += "<div class=\"nv-banner nv-banner-warn\" role=\"status\"><strong>Packet capture not available</strong> "
             "&#8212; passive discovery (LLDP/CDP capture) is disabled on this server: the packet-capture library "
             "(libpcap) is missing, or the service lacks the CAP_NET_RAW capability. Active discovery and polling "
             "still run.</div>";
  }
}
