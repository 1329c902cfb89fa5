// The home page on a running console: a sign-in lands on it with the eight
// panels of the seeded fleet, escaped names and the caller in the header;
// the refresh replaces the panels' bodies from the refresh API, and the
// heat map's loss button asks for "heat=loss" and shows the loss map.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const { startConsole, browserTest, closeBrowser } = require("./harness");

let run;
test.before(async () => {
  run = await startConsole({ seed: "tree" });
});
test.after(async () => {
  await closeBrowser();
  if (run) await run.stop();
});

// The eight, and the first-run card's place (empty but on a new install).
const PANELS = ["alerts", "attention", "events", "firstrun", "health", "heatmap", "hygiene", "kpis", "links"];

for (const tier of ["junior", "senior"]) {
  test(`a ${tier} lands on the home page with its eight panels`, async (t) => {
    await browserTest(t, run, async (s) => {
      const page = await s.signIn(tier);
      await page.waitForSelector('[data-panel="kpis"] .nv-kpi');
      const keys = await page.locator("[data-panel]").evaluateAll((els) => els.map((e) => e.dataset.panel));
      assert.deepEqual(keys.sort(), PANELS);
      assert.equal(await page.locator(".nv-user").innerText(), run.accounts[tier].user);
      assert.equal(await page.locator("body").getAttribute("data-nv-tier"), tier);
      assert.equal(await page.locator(".nv-kpis").evaluate((e) => getComputedStyle(e).display), "grid");
      // A seeded name with markup in it stays text.
      assert.equal(await page.locator("main switch").count(), 0);
      await s.shot(`home-${tier}`, page);
    });
  });
}

test("the refresh replaces the panels and the loss button asks for the loss map", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("mid");
    await page.waitForSelector("[data-heat=loss]");
    // A marker inside a panel body is gone once the refresh replaced it.
    await page.locator('[data-panel="kpis"]').evaluate((e) => e.insertAdjacentHTML("beforeend", "<i id=stale-mark></i>"));
    const refreshed = page.waitForResponse((r) => r.url() === run.url + "/api/dashboard" && r.status() === 200);
    await page.evaluate(() => window.nvHomeRefresh());
    await refreshed;
    await page.waitForFunction(() => !document.getElementById("stale-mark"));
    const loss = page.waitForResponse((r) => r.url() === run.url + "/api/dashboard?heat=loss" && r.status() === 200);
    await page.click("[data-heat=loss]");
    await loss;
    await page.waitForSelector('[data-heat="loss"][aria-pressed="true"]');
    assert.equal(await page.locator("main").getAttribute("data-heat-mode"), "loss");
    await s.shot("home-loss", page);
  });
});
