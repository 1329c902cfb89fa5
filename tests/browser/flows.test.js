// The flows page in the browser against a live console, for each tier: the
// collector panel with this server's detected addresses (a veth interface
// of the test's namespace among them) and the remote probes that collect
// flows, the user's name shown as text wherever the page names it, the
// tier on the body, and the settings reference a link only for a senior;
// with no flow records every figure panel says why it is empty.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const { startConsole, browserTest, closeBrowser, addLink } = require("./harness");

test.describe("the flows page", () => {
  let run;
  test.before(async () => {
    // the namespace is the test's own (run-browser-test.sh)
    await addLink({ name: "d0", peer: "d1", address: "10.9.0.1/24" });
    run = await startConsole({ seed: "flows" });
  });
  test.after(async () => {
    await closeBrowser();
    if (run) await run.stop();
  });

  for (const tier of ["junior", "mid", "senior"]) {
    test(`shows the collector panel to a ${tier} user`, async (t) => {
      await browserTest(t, run, async (s) => {
        const page = await s.signIn(tier);
        await page.goto(run.url + "/flows");
        const panel = page.locator("main[data-flows-page] > section.panel.fl-coll:first-child");
        await panel.waitFor();
        assert.equal(await page.locator('.nv-nav a[aria-current="page"]').innerText(), "Flows");
        assert.equal(await page.locator("body").getAttribute("data-nv-tier"), tier);
        assert.equal(await page.locator(".nv-user").innerText(), "<b>O'Neil");
        assert.equal(await page.locator(".nv-user b").count(), 0);
        assert.equal(await panel.locator(".fl-coll-title").innerText(), "Flow collector");
        assert.deepEqual(await panel.locator(".fl-coll-list li .proto").allInnerTexts(),
          ["NetFlow v5 / v9 & IPFIX", "sFlow v5"]);
        assert.deepEqual(await panel.locator(".fl-coll-list li code.tgt").allInnerTexts(),
          ["UDP port 2055", "UDP port 6343"]);
        const addrs = await panel.locator(".fl-coll-addrs code.addr").allInnerTexts();
        assert.ok(addrs.includes("10.9.0.1"), addrs.join(" "));
        const probes = panel.locator(".fl-coll-probes li");
        assert.equal(await probes.count(), 2);
        assert.equal(await probes.nth(0).locator(".pname").innerText(), "branch-north");
        assert.deepEqual(await probes.nth(0).locator("code.tgt").allInnerTexts(), ["10.20.0.5:2055", "10.20.0.5:6343"]);
        assert.equal(await probes.nth(0).locator(".palts code").innerText(), "10.20.0.6");
        assert.equal(await probes.nth(1).locator(".pname").innerText(), "branch-south");
        assert.equal(await probes.nth(1).locator(".pstate").innerText(), "(offline)");
        assert.match(await probes.nth(1).getAttribute("class"), /\boff\b/);
        const text = await panel.innerText();
        for (const hidden of ["lab-disabled", "lab-flow-off", "lab-flow-unset"]) assert.ok(!text.includes(hidden), hidden);
        assert.equal(await panel.locator('a[href="/settings#st-flow"]').count(), tier === "senior" ? 1 : 0);
        if (tier !== "senior") assert.match(text, /An administrator can set the export target in Settings > Flow collection/);
        await s.shot("flows-" + tier, page);
        if (tier !== "junior") return;
        // A console without flow records: every figure panel says why it is empty.
        const say = {
          talkers: "[data-flp-empty]", countries: "[data-flp-geo-note]", qos: "[data-flp-dscp-cov]",
          applications: "[data-flp-app-note]", interfaces: "[data-flp-if-cov]", exporters: "[data-flp-heat-exp-say]",
        };
        await page.waitForFunction((sels) => Object.values(sels).every((sel) => {
          const n = document.querySelector(sel);
          return n && n.textContent.trim() !== "";
        }), say, { timeout: 30000 });
        const texts = {};
        for (const [k, sel] of Object.entries(say)) texts[k] = (await page.locator(sel).innerText()).trim();
        // Until the run history holds the service's first beat, the window
        // lies before it and every panel says so instead.
        const want = {
          talkers: "No talkers in this window.", countries: "No talkers to place by country in this window.",
          qos: "No QoS class traffic in this window.", applications: "No application traffic in this window.",
          interfaces: "No interface traffic in this window.", exporters: "No exporter traffic in this window.",
        };
        const before = "No flow data \u2014 this window lies before the run history.";
        if (Object.values(texts).every((x) => x === before)) t.diagnostic("the window lies before the run history");
        else assert.deepEqual(texts, want);
        for (const table of ["[data-flp-geo-table]", "table:has([data-flp-app-rows])", "table:has([data-flp-dscp-rows])"])
          assert.equal(await page.locator(table).isHidden(), true, table);
        await s.shot("flows-empty-panels", page);
      });
    });
  }
});
