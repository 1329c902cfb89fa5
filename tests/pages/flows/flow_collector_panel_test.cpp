// The flows page's collector panel as the operator reads it, for each way
// its parts are chosen, and the filling of the user and the tier.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pages/flows/flow_collector_panel.h"
#include "pages/flows/flows_controller.h"

namespace {

const std::string kHead =
    "<section class=\"panel fl-coll\"><div class=\"fl-coll-h\"><h2 class=\"fl-coll-title\">Flow collector</h2><span "
    "class=\"fl-coll-sub\">where to point your switches &amp; routers</span></div>";
const std::string kLead =
    "<p class=\"fl-coll-lead\">Configure your network devices to export flow records to this server over UDP:</p><ul "
    "class=\"fl-coll-list\">";
const std::string kLink = "<a href=\"/settings#st-flow\">Settings &gt; Flow collection</a>";
const std::string kPlain = "Settings &gt; Flow collection";
const std::string kAll = "<p class=\"fl-coll-note\">The collector listens on all of this server&rsquo;s interfaces. ";

std::string Panel(int32_t nf, int32_t sf, const std::string& target, const std::vector<std::string>& addrs,
                  const std::vector<nv_flows_probe_t>& probes, bool senior, const std::string& bind, bool isTarget) {
  std::string out = "stale";
  FlowCollectorSetupHtml(&out, nf, sf, target, addrs, probes, senior, bind, isTarget);
  return out;
}

nv_flows_probe_t Probe(const std::string& name, std::vector<std::string> addrs, bool online = true) {
  nv_flows_probe_t p;
  p.name = name;
  p.addrs = std::move(addrs);
  p.online = online;
  return p;
}

TEST(FlowCollectorPanel, BothListenersOffSaysOnlyThat) {
  const std::vector<nv_flows_probe_t> probes = {Probe("site", {"10.1.0.2"})};
  EXPECT_EQ(kHead + "<p class=\"fl-coll-off\">Flow collection is turned off. Turn a listener on in " + kLink +
                ".</p></section>",
            Panel(0, 0, "10.0.0.5", {"10.0.0.5"}, probes, true, "", true));
  EXPECT_EQ(kHead + "<p class=\"fl-coll-off\">Flow collection is turned off. An administrator can turn a listener on "
                    "in " + kPlain + ".</p></section>",
            Panel(-1, 0, "", {}, probes, false, "", false));
}

TEST(FlowCollectorPanel, TheTargetsAndTheirNotes) {
  // sFlow only, a target from the export target setting
  EXPECT_EQ(kHead + kLead +
                "<li><span class=\"proto\">sFlow v5</span><code class=\"tgt\">10.0.0.5:6343</code></li></ul><p "
                "class=\"fl-coll-addrs-h\">This server&rsquo;s detected addresses:</p><div class=\"fl-coll-addrs\"><code "
                "class=\"addr\">10.0.0.5</code><code class=\"addr\">10.9.0.1</code></div>" +
                kAll + "Target address is the export target set in " + kLink + ".</p></section>",
            Panel(0, 6343, "10.0.0.5", {"10.0.0.5", "10.9.0.1"}, {}, true, "", true));
  // NetFlow with a target, and without one
  const std::string withTarget = Panel(2055, 0, "10.0.0.5", {}, {}, true, "", true);
  EXPECT_NE(std::string::npos,
            withTarget.find("<li><span class=\"proto\">NetFlow v5 / v9 &amp; IPFIX</span><code class=\"tgt\">"
                            "10.0.0.5:2055</code></li></ul>"));
  EXPECT_EQ(std::string::npos, withTarget.find("sFlow v5"));
  const std::string noTarget = Panel(2055, 6343, "", {}, {}, true, "", false);
  EXPECT_NE(std::string::npos, noTarget.find("<code class=\"tgt\">UDP port 2055</code>"));
  EXPECT_NE(std::string::npos, noTarget.find("<code class=\"tgt\">UDP port 6343</code>"));

  const struct {
    const char* name;
    std::string target;
    std::vector<std::string> addrs;
    bool senior;
    bool isTarget;
    std::string bind;
    std::string note;
  } notes[] = {
      {"no target, nothing detected, senior", "", {}, true, false, "",
       kAll + "Could not detect this server&rsquo;s addresses; use the IP your devices reach it at, or set the export "
              "target in " + kLink + ".</p></section>"},
      {"no target, nothing detected, junior", "", {}, false, false, "",
       kAll + "Could not detect this server&rsquo;s addresses; use the IP your devices reach it at, or ask an "
              "administrator to set the export target in " + kPlain + ".</p></section>"},
      {"no target, detected, senior", "", {"10.9.0.1"}, true, false, "",
       kAll + "Set the export target in " + kLink + " to pin one address as the shown target.</p></section>"},
      {"no target, detected, mid", "", {"10.9.0.1"}, false, false, "",
       kAll + "An administrator can set the export target in " + kPlain +
           " to pin one address as the shown target.</p></section>"},
      {"export target, bound", "a<b", {}, false, true, "10.0.0.5",
       "<p class=\"fl-coll-note\">The collector listens on <code>10.0.0.5</code> only. Target address is the export "
       "target set in " + kPlain + ".</p></section>"},
      {"central address, senior", "192.0.2.1", {}, true, false, "",
       kAll + "Target address is the address remote probes use to reach this server; set the export target in " +
           kLink + " to show another one.</p></section>"},
      {"central address, junior", "192.0.2.1", {}, false, false, "",
       kAll + "Target address is the address remote probes use to reach this server; an administrator can set the "
              "export target in " + kPlain + ".</p></section>"},
  };
  for (const auto& n : notes) {
    SCOPED_TRACE(n.name);
    const std::string html = Panel(2055, 0, n.target, n.addrs, {}, n.senior, n.bind, n.isTarget);
    ASSERT_GE(html.size(), n.note.size());
    EXPECT_EQ(n.note, html.substr(html.size() - n.note.size()));
    EXPECT_EQ(n.senior, html.find("<a href=") != std::string::npos);
  }
  // the detected addresses' heading asks to pick one only without a target
  EXPECT_NE(std::string::npos, Panel(2055, 0, "", {"10.9.0.1"}, {}, true, "", false)
                                   .find("detected addresses &mdash; point your device at whichever one it can reach:"));
  EXPECT_NE(std::string::npos, Panel(2055, 0, "a<b", {}, {}, true, "", true).find("<code class=\"tgt\">a&lt;b:2055"));
}

TEST(FlowCollectorPanel, EachProbeWithItsTargetsAndOtherAddresses) {
  nv_flows_probe_t none = Probe("no address", {});
  nv_flows_probe_t three = Probe("<branch>", {"10.2.0.1", "10.2.0.2", "10.2.0.3"}, false);
  three.sf_port = 0;
  three.nf_port = 9995;
  const std::string html = Panel(2055, 0, "10.0.0.5", {}, {none, three}, true, "", true);
  EXPECT_EQ(
      "<p class=\"fl-coll-probes-h\">Site probes &mdash; point each site&rsquo;s exporters at its <em>local</em> "
      "probe:</p><ul class=\"fl-coll-probes\"><li class=\"probe\"><span class=\"pname\">no address</span><code "
      "class=\"tgt\">&lt;probe-addr&gt;:2055</code><span class=\"proto\">NetFlow/IPFIX</span><code "
      "class=\"tgt\">&lt;probe-addr&gt;:6343</code><span class=\"proto\">sFlow</span></li><li class=\"probe "
      "off\"><span class=\"pname\">&lt;branch&gt;</span><span class=\"pstate\">(offline)</span><code "
      "class=\"tgt\">10.2.0.1:9995</code><span class=\"proto\">NetFlow/IPFIX</span><span class=\"palts\">also: <code "
      "class=\"addr\">10.2.0.2</code>, <code class=\"addr\">10.2.0.3</code></span></li></ul><p "
      "class=\"fl-coll-note\">Each probe keeps raw flow at its site and forwards compact per-period summaries to this "
      "server (pick the site in the views below).</p></section>",
      html.substr(html.find("<p class=\"fl-coll-probes-h\">")));
}

TEST(FlowsPageFill, TheUserIsEscapedAndTheTierKnown) {
  const struct {
    std::string user;
    std::string tier;
    std::string page;
  } cases[] = {
      {"<b>O'Neil & \"co\"", "senior",
       "<body data-nv-tier=\"senior\"><div>&lt;b&gt;O&#39;Neil &amp; &quot;co&quot;</div>"
       "<p>&lt;b&gt;O&#39;Neil &amp; &quot;co&quot;</p>"},
      {"eve{{TIER}}{{USER}}", "admin", "<body data-nv-tier=\"\"><div>eve{{TIER}}{{USER}}</div><p>eve{{TIER}}{{USER}}</p>"},
      {"m", "mid", "<body data-nv-tier=\"mid\"><div>m</div><p>m</p>"},
      {"j", "junior", "<body data-nv-tier=\"junior\"><div>j</div><p>j</p>"},
      {"s", "Senior", "<body data-nv-tier=\"\"><div>s</div><p>s</p>"},
  };
  for (const auto& c : cases) {
    std::string page = "<body data-nv-tier=\"{{TIER}}\"><div>{{USER}}</div><p>{{USER}}</p>";
    FillUserAndTier(&page, c.user, c.tier);
    EXPECT_EQ(c.page, page) << c.user;
  }
}

}  // namespace
