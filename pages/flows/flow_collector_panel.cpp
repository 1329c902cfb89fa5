// The flows page's collector panel.
#include "pages/flows/flow_collector_panel.h"

#include "pages/frame/page_escape.h"

void FlowCollectorSetupHtml(std::string* out, int32_t netflowPort, int32_t sflowPort, const std::string& target,
                            const std::vector<std::string>& detectedAddresses,
                            const std::vector<nv_flows_probe_t>& probes, bool senior, const std::string& bindAddress,
                            bool targetIsExportTarget) {
  if (out == nullptr) return;
  std::string& h = *out;
  h.clear();
  const std::string settingsRef = senior ? "<a href=\"/settings#st-flow\">Settings &gt; Flow collection</a>"
                                         : "Settings &gt; Flow collection";
  h += "<section class=\"panel fl-coll\"><div class=\"fl-coll-h\"><h2 class=\"fl-coll-title\">Flow collector</h2>"
       "<span class=\"fl-coll-sub\">where to point your switches &amp; routers</span></div>";
  if (netflowPort < 1 && sflowPort < 1) {
    h += "<p class=\"fl-coll-off\">Flow collection is turned off. ";
    h += senior ? "Turn a listener on in " + settingsRef + "."
                : "An administrator can turn a listener on in " + settingsRef + ".";
    h += "</p></section>";
    return;
  }
  h += "<p class=\"fl-coll-lead\">Configure your network devices to export flow records to this server over UDP:</p>"
       "<ul class=\"fl-coll-list\">";
  auto line = [&h, &target](const char* proto, int32_t port) {
    h += "<li><span class=\"proto\">";
    h += proto;
    h += "</span><code class=\"tgt\">";
    if (!target.empty()) {
      HtmlEscapeTo(&h, target);
      h += ":" + std::to_string(port);
    } else {
      h += "UDP port " + std::to_string(port);
    }
    h += "</code></li>";
  };
  if (netflowPort >= 1) line("NetFlow v5 / v9 &amp; IPFIX", netflowPort);
  if (sflowPort >= 1) line("sFlow v5", sflowPort);
  h += "</ul>";
  if (!detectedAddresses.empty()) {
    h += "<p class=\"fl-coll-addrs-h\">This server&rsquo;s detected addresses";
    if (target.empty()) h += " &mdash; point your device at whichever one it can reach";
    h += ":</p><div class=\"fl-coll-addrs\">";
    for (const std::string& a : detectedAddresses) {
      h += "<code class=\"addr\">";
      HtmlEscapeTo(&h, a);
      h += "</code>";
    }
    h += "</div>";
  }
  if (!bindAddress.empty()) {
    h += "<p class=\"fl-coll-note\">The collector listens on <code>";
    HtmlEscapeTo(&h, bindAddress);
    h += "</code> only. ";
  } else {
    h += "<p class=\"fl-coll-note\">The collector listens on all of this server&rsquo;s interfaces. ";
  }
  if (target.empty() && detectedAddresses.empty()) {
    h += "Could not detect this server&rsquo;s addresses; use the IP your devices reach it at, ";
    h += senior ? "or set the export target in " + settingsRef + "."
                : "or ask an administrator to set the export target in " + settingsRef + ".";
  } else if (target.empty()) {
    h += senior ? "Set the export target in " + settingsRef + " to pin one address as the shown target."
                : "An administrator can set the export target in " + settingsRef +
                      " to pin one address as the shown target.";
  } else if (targetIsExportTarget) {
    h += "Target address is the export target set in " + settingsRef + ".";
  } else {
    h += "Target address is the address remote probes use to reach this server; ";
    h += senior ? "set the export target in " + settingsRef + " to show another one."
                : "an administrator can set the export target in " + settingsRef + ".";
  }
  h += "</p>";
  if (!probes.empty()) {
    h += "<p class=\"fl-coll-probes-h\">Site probes &mdash; point each site&rsquo;s exporters at its <em>local</em> "
         "probe:</p><ul class=\"fl-coll-probes\">";
    for (const nv_flows_probe_t& p : probes) {
      h += "<li class=\"probe";
      if (!p.online) h += " off";
      h += "\"><span class=\"pname\">";
      HtmlEscapeTo(&h, p.name);
      h += "</span>";
      if (!p.online) h += "<span class=\"pstate\">(offline)</span>";
      const std::string shown = p.addrs.empty() ? std::string("&lt;probe-addr&gt;") : HtmlEscape(p.addrs[0]);
      if (p.nf_port > 0)
        h += "<code class=\"tgt\">" + shown + ":" + std::to_string(p.nf_port) +
             "</code><span class=\"proto\">NetFlow/IPFIX</span>";
      if (p.sf_port > 0)
        h += "<code class=\"tgt\">" + shown + ":" + std::to_string(p.sf_port) + "</code><span class=\"proto\">sFlow</span>";
      if (p.addrs.size() > 1) {
        h += "<span class=\"palts\">also: ";
        for (size_t i = 1; i < p.addrs.size(); ++i) {
          if (i > 1) h += ", ";
          h += "<code class=\"addr\">";
          HtmlEscapeTo(&h, p.addrs[i]);
          h += "</code>";
        }
        h += "</span>";
      }
      h += "</li>";
    }
    h += "</ul><p class=\"fl-coll-note\">Each probe keeps raw flow at its site and forwards compact per-period "
         "summaries to this server (pick the site in the views below).</p>";
  }
  h += "</section>";
}
