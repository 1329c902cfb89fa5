// The home dashboard's eight panels in the page frame with the console's
// style sheets, in each observation state and in packet-loss mode: the page
// loads on the console's origin without a console error or a failed
// request, the panels carry their frozen marks, the heat map lays out its
// hourly grid and a site's device rows open; each state's screenshot is
// saved. The panels come from nv-home-sample, which gathers a real snapshot
// over a scratch database and time-series folder.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const { execFileSync } = require("node:child_process");
const { startConsole, browserTest, closeBrowser } = require("./harness");

const SAMPLE = process.env.NV_HOME_SAMPLE;

let run;
test.before(async () => {
  run = await startConsole({ seed: "empty" });
});
test.after(async () => {
  await closeBrowser();
  if (run) await run.stop();
});

const STATES = [
  { state: "observing", frozen: false, text: "OK · observing · tick 30 s" },
  { state: "stopped", frozen: true, text: "Norvane is stopped or paused" },
  { state: "blind", frozen: true, text: "Norvane is network-blind" },
  { state: "starting", frozen: true, text: "Norvane is starting up" },
  { state: "loss", frozen: false, text: "median packet loss per site" },
];

for (const c of STATES) {
  test(`the home panels render ${c.state}`, async (t) => {
    const html = execFileSync(SAMPLE, [c.state], { encoding: "utf8", timeout: 120000 });
    await browserTest(t, run, async (s) => {
      const page = await s.signIn("junior");
      await page.goto(run.url + "/discovery/tree");
      await page.setContent(html, { waitUntil: "load" });
      const keys = await page.locator("[data-panel]").evaluateAll((els) => els.map((e) => e.dataset.panel));
      assert.deepEqual(keys.sort(), ["alerts", "attention", "events", "health", "heatmap", "hygiene", "kpis", "links"]);
      // Both style sheets are applied.
      assert.equal(await page.locator(".nv-heat-cellrow").first().evaluate((e) => getComputedStyle(e).display), "grid");
      assert.equal(await page.locator(".nv-kpis").evaluate((e) => getComputedStyle(e).display), "grid");
      assert.equal(await page.locator(".nv-heat-siterow").count(), 2);
      assert.equal(await page.locator(".nv-heat-siterow").first().locator(".nv-heat-cell").count(), 24);
      assert.equal(await page.locator(".nv-kpi.frozen").count(), c.frozen ? 5 : 0);
      assert.ok((await page.locator("main").innerText()).includes(c.text), c.text);
      assert.equal(await page.locator('[data-heat="loss"]').getAttribute("aria-pressed"), c.state === "loss" ? "true" : "false");
      // Escaped names stay text.
      assert.ok((await page.locator("main").innerText()).includes('core & "edge" <sw>'));
      assert.equal(await page.locator("main sw").count(), 0);
      // A site's device rows open as the page script will open them.
      const btn = page.locator("[data-site-toggle]").first();
      const block = page.locator("#" + (await btn.getAttribute("aria-controls")));
      assert.equal(await block.isVisible(), false);
      await block.evaluate((e) => { e.hidden = false; });
      await btn.evaluate((e) => e.setAttribute("aria-expanded", "true"));
      assert.ok(await block.locator(".nv-heat-devrow").count() >= 1);
      assert.equal(await block.isVisible(), true);
      await s.shot(`home-${c.state}`, page);
    });
  });
}

test("the refresh answer parses with the database banner and exactly the eight panel keys and replaces the panel bodies", async (t) => {
  const json = execFileSync(SAMPLE, ["stopped", "json"], { encoding: "utf8", timeout: 120000 });
  const html = execFileSync(SAMPLE, ["observing"], { encoding: "utf8", timeout: 120000 });
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("junior");
    await page.goto(run.url + "/discovery/tree");
    await page.setContent(html, { waitUntil: "load" });
    const keys = await page.evaluate((text) => {
      const answer = JSON.parse(text);
      for (const el of document.querySelectorAll("[data-panel]")) el.innerHTML = answer[el.dataset.panel + "_html"];
      return Object.keys(answer);
    }, json);
    // The banner of a database that could not be read comes first; it is
    // empty here, as every read of the sample was made. Then the first-run
    // card, empty for a fleet that is not a new install.
    assert.deepEqual(keys, ["dbstate_html", "firstrun_html", "kpis_html", "hygiene_html", "heatmap_html",
      "attention_html", "events_html", "alerts_html", "links_html", "health_html"]);
    assert.equal(JSON.parse(json).dbstate_html, "");
    assert.equal(JSON.parse(json).firstrun_html, "");
    assert.equal(await page.locator(".nv-kpi.frozen").count(), 5);
    assert.ok((await page.locator("main").innerText()).includes("Not observing since"));
    await s.shot("home-refreshed-stopped", page);
  });
});
