// The reports page in the browser against a real console run: every view
// renders from the live API without a console error, a new period asks the
// availability of the period before it with the same length, the earlier
// button moves the period back by its length, and the CSV links download
// report-<type>.csv.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const { startConsole, browserTest, closeBrowser } = require("./harness");

const VIEWS = ["health", "exec", "sla", "alerts", "traffic", "capacity", "inventory"];

function windowOf(url) {
  const u = new URL(url);
  return { type: u.searchParams.get("type"), from: Number(u.searchParams.get("from")), to: Number(u.searchParams.get("to")),
           extras: u.searchParams.get("extras") };
}

test.describe("the reports page", () => {
  let run;
  test.before(async () => {
    run = await startConsole({ seed: "tree" });
  });
  test.after(async () => {
    await closeBrowser();
    if (run) await run.stop();
  });

  test("renders every view from the live API", async (t) => {
    await browserTest(t, run, async (s) => {
      const page = await s.signIn("junior");
      await page.goto(run.url + "/reports");
      assert.equal(await page.locator(".nv-user").innerText(), run.accounts.junior.user);
      assert.equal(await page.locator('.nv-nav a[aria-current="page"]').innerText(), "Reports");
      for (const view of VIEWS) {
        await page.click(`[data-rp-view="${view}"]`);
        await page.waitForSelector(`[data-rp-body][data-rp-loaded="${view}"]`, { timeout: 30000 });
        assert.equal(await page.locator(`[data-rp-view="${view}"]`).getAttribute("aria-selected"), "true");
        assert.equal(await page.locator("[data-rp-error]").count(), 0, view);
        await s.shot(`view-${view}`, page);
      }
      // the seeded monitored devices are listed; flows.db is open but no flow arrived
      await page.click('[data-rp-view="traffic"]');
      await page.waitForSelector('[data-rp-body][data-rp-loaded="traffic"]');
      assert.equal(await page.locator('[data-rp-traffic="flow store not available"]').count(), 0);
      assert.ok((await page.locator("[data-rp-body]").innerText()).includes("No flow export arrived in this period."));
      await page.click('[data-rp-view="health"]');
      await page.waitForSelector('[data-rp-body][data-rp-loaded="health"]');
      assert.ok(await page.locator("table.nv-table tbody tr").count() > 0);
      // A console started minutes ago has watched only the end of the
      // period: the note does not claim the whole of it.
      assert.equal(await page.locator('[data-rp-watch="ok"]').count(), 0);
      const watch = page.locator("[data-rp-watch]");
      assert.equal(await watch.count(), 1);
      assert.match(await watch.innerText(),
        /^Norvane's run history begins .+, so the first [\d.]+ d of this period cannot be said either way\. /);
      assert.equal(await page.locator("[data-rp-title]").innerText(), "Network health report");
      // inventory has no export of its own
      await page.click('[data-rp-view="inventory"]');
      assert.equal(await page.locator('span[data-rp-csv]').getAttribute("title"),
        "This report has no direct export; schedule it instead.");
    });
  });

  test("asks a new period and the one before it, and downloads the CSV files", async (t) => {
    await browserTest(t, run, async (s) => {
      const page = await s.signIn("mid");
      const asked = [];
      page.on("request", (req) => {
        if (req.url().includes("/api/report?type=availability")) asked.push(windowOf(req.url()));
      });
      await page.goto(run.url + "/reports");
      await page.waitForSelector('[data-rp-body][data-rp-loaded="health"]');
      asked.length = 0;
      await page.selectOption("[data-rp-range]", "86400");
      await page.waitForSelector('[data-rp-body][data-rp-loaded="health"]');
      assert.equal(asked.length, 2);
      const current = asked.find((w) => w.extras === "1");
      const before = asked.find((w) => w.extras === null);
      assert.equal(current.to - current.from, 86400);
      assert.equal(before.to, current.from);
      assert.equal(before.to - before.from, 86400);
      // one period back, from the period shown even when the clock has
      // moved on since it was asked
      await page.waitForTimeout(1100);
      asked.length = 0;
      await page.click("[data-rp-earlier]");
      await page.waitForSelector('[data-rp-body][data-rp-loaded="health"]');
      const earlier = asked.find((w) => w.extras === "1");
      assert.equal(earlier.to, current.from);
      assert.equal(earlier.to - earlier.from, 86400);
      await s.shot("earlier-day", page);

      await page.click('[data-rp-view="alerts"]');
      await page.waitForSelector('[data-rp-body][data-rp-loaded="alerts"]');
      for (const [selector, name] of [['a[data-rp-csv="digest"]', "report-digest.csv"],
                                      ['a[data-rp-csv="availability"]', "report-availability.csv"]]) {
        const [download] = await Promise.all([page.waitForEvent("download"), page.click(selector)]);
        assert.equal(download.suggestedFilename(), name);
        const href = await page.locator(selector).getAttribute("href");
        assert.equal(windowOf(run.url + href).from, earlier.from);
      }
    });
  });
});
