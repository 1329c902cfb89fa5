// The devices page in the browser: the empty and the seeded inventory for
// every tier, the Show filter's go button, the search, the show-more row,
// and the tabs and filter kept in session storage across a reload. The
// editing actions of the page script are in devices_edit.test.js.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const { startConsole, browserTest, closeBrowser } = require("./harness");

test.describe("a fresh inventory", () => {
  let run;
  test.before(async () => {
    run = await startConsole({ seed: "empty" });
  });
  test.after(async () => {
    if (run) await run.stop();
  });

  for (const tier of ["junior", "mid", "senior"]) {
    test(`shows the service's own device to a ${tier}`, async (t) => {
      await browserTest(t, run, async (s) => {
        const page = await s.signIn(tier);
        await page.goto(run.url + "/devices");
        await page.waitForSelector("#nv-treebody");
        assert.equal(await page.locator("body").getAttribute("data-nv-tier"), tier);
        assert.equal(await page.locator(".nv-user").innerText(), run.accounts[tier].user);
        assert.equal(await page.locator('.nv-nav a[aria-current="page"]').innerText(), "Devices");
        // The service's own device stands ungrouped, with no actions menu.
        assert.ok(await page.locator("tr.nv-dev").count() >= 1);
        assert.equal(await page.locator("tr.nv-dev .nv-drag-off").count(), await page.locator("tr.nv-dev").count());
        const boot = await page.evaluate(() => window.NV_BOOT);
        assert.deepEqual(Object.keys(boot), ["groups", "types", "probes", "devices"]);
        assert.equal(boot.devices.length, await page.locator("tr.nv-dev").count());
        await s.shot(`fresh-${tier}`, page);
      });
    });
  }
});

test.describe("a seeded inventory", () => {
  let run;
  test.before(async () => {
    run = await startConsole({ seed: "inventory" });
    // A seeded inventory sweeps once at the start; a devices page that saw
    // that sweep would reload itself when it ends.
    await run.waitForOutput("[probe] sweep done", 120000);
  });
  test.after(async () => {
    await closeBrowser();
    if (run) await run.stop();
  });

  for (const tier of ["junior", "mid", "senior"]) {
    test(`shows the groups, dependencies and retired devices to a ${tier}`, async (t) => {
      await browserTest(t, run, async (s) => {
        const page = await s.signIn(tier);
        await page.goto(run.url + "/devices");
        await page.waitForSelector("#nv-treebody");
        const heads = await page.locator("tr.nv-ghead .nv-gname").allInnerTexts();
        assert.deepEqual(heads, ["Self-Monitor", "Head office", "Printers", "Everything else", "Branch", "Ungrouped", "Retired"]);
        // The router's contained devices and the firewall that depends on it
        // follow it, one level in.
        const order = await page.locator('tr.nv-dev[data-home="101"]').evaluateAll((rows) =>
          rows.map((r) => r.dataset.did + ":" + r.dataset.depdepth));
        assert.deepEqual(order, ["102:0", "103:1", "104:1", "105:1"]);
        assert.equal(await page.locator('tr.nv-dev[data-did="105"] .nv-depjoin').count(), 1);
        assert.equal(await page.locator('tr.nv-dev[data-did="103"] a.nv-devlink').innerText(),
                     "floor-2 <switch> & \"uplink\" 'b'");
        // Seven in the branch: six shown, one behind the show-more row.
        assert.equal(await page.locator('tr.nv-dev[data-home="106"]:visible').count(), 6);
        await page.locator('tr.nv-showmore[data-home="106"] .nv-morebtn').click();
        assert.equal(await page.locator('tr.nv-dev[data-home="106"]:visible').count(), 7);
        assert.equal(await page.locator('tr.nv-dev[data-did="118"] .mi-unretire').count(), 1);
        await s.shot(`seeded-${tier}`, page);
      });
    });
  }

  test("the Show filter's go button shows only that section and its count", async (t) => {
    await browserTest(t, run, async (s) => {
      const page = await s.signIn("mid");
      await page.goto(run.url + "/devices");
      await page.waitForSelector("#nv-treebody");
      // The script hides the go button and submits on every change.
      assert.equal(await page.locator(".nv-dev-show button[type=submit]").isHidden(), true);
      await Promise.all([page.waitForURL(/show=group%3A106/), page.selectOption("#nv-show", "group:106")]);
      assert.equal(await page.locator("[data-nv-count]").innerText(), "7");
      assert.deepEqual(await page.locator("tr.nv-ghead .nv-gname").allInnerTexts(), ["Branch"]);
      assert.equal(await page.locator("#nv-show").inputValue(), "group:106");
      await s.shot("show-branch", page);
    });
  });

  test("a search echoes its text and counts, and a reload keeps the tabs and filter", async (t) => {
    await browserTest(t, run, async (s) => {
      const page = await s.signIn("junior");
      await page.goto(run.url + "/devices?tabs=102&show=ungrouped");
      await page.waitForSelector("#nv-treebody");
      await page.fill("#nv-q", "  KIOSK ");
      await Promise.all([page.waitForURL(/q=/), page.click(".nv-dev-search button[type=submit]")]);
      assert.equal(await page.locator("#nv-q").inputValue(), "kiosk");
      // The search keeps the ungrouped filter: no kiosk is ungrouped.
      assert.equal(await page.locator("[data-nv-count]").innerText(), "0");
      assert.match(await page.locator("tr.nv-empty").innerText(), /No devices match this filter/);
      // A bare address gets the kept tabs and filter back.
      await page.goto(run.url + "/devices");
      await page.waitForURL(/tabs=102/);
      assert.match(page.url(), /show=ungrouped/);
      assert.equal(await page.locator("#nv-show").inputValue(), "ungrouped");
      assert.equal(await page.locator(".nv-dtabs a.nv-dtab.mono").innerText(), "core-rtr-1");
      await s.shot("kept-state", page);
    });
  });
});
