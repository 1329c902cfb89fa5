// The alerts panel's views on a running console with seeded incidents on
// three devices: Open and History show their own rows with their counts,
// "Worst first" orders by severity then age, "Group by device" heads each
// device's run with its count, the choice survives a reload, select-all
// ticks only its pane's boxes, a new view starts without a selection, a
// suppressed row has no box, and archiving from History files the cleared
// row away.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const { startConsole, browserTest, closeBrowser } = require("./harness");

let run;
test.before(async () => {
  run = await startConsole({ seed: "alerts" });
});
test.after(async () => {
  await closeBrowser();
  if (run) await run.stop();
});

const SEEDED = new Set(["201", "202", "203", "204", "205", "206"]);

// The seeded incidents among the rows shown, in page order.
async function shownSeeded(page) {
  const ids = await page.locator("li[data-aid]:visible").evaluateAll((els) => els.map((e) => e.dataset.aid));
  return ids.filter((id) => SEEDED.has(id));
}

test("open and history views, worst first, grouped by device, kept across a reload", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("mid");
    await page.goto(run.url + "/alerts");
    const open = await page.locator('[data-alert-rows="open"] li[data-aid]').count();
    const history = await page.locator('[data-alert-rows="history"] li[data-aid]').count();
    assert.ok(open >= 4 && history === 2, `${open} open, ${history} history`);
    assert.equal(await page.locator("[data-alert-view=open] .count-pill").innerText(), String(open));
    assert.equal(await page.locator("[data-alert-view=history] .count-pill").innerText(), String(history));
    assert.equal(await page.locator("[data-alert-view=open]").getAttribute("aria-pressed"), "true");
    assert.deepEqual(await shownSeeded(page), ["204", "202", "201", "203"]);
    assert.equal(await page.locator("li[data-aid]:visible").count(), open);
    // A name with markup stays text; every incident links its ticket.
    assert.ok((await page.locator("li[data-aid='204']").innerText()).includes("Config changed <by admin>"));
    assert.equal(await page.locator("li[data-aid='204'] .alert-tk").getAttribute("href"), "/ticket?aid=204");
    await s.shot("alerts-open-newest", page);

    await page.click("[data-alert-sort=severity]");
    assert.equal(await page.locator("[data-alert-sort=severity]").getAttribute("aria-pressed"), "true");
    assert.equal(await page.locator("[data-alert-sort=newest]").getAttribute("aria-pressed"), "false");
    assert.deepEqual(await shownSeeded(page), ["202", "203", "201", "204"]);
    const ranks = await page.locator("li[data-aid]:visible").evaluateAll((els) => els.map((e) => Number(e.dataset.sevrank)));
    assert.deepEqual(ranks, [...ranks].sort((a, b) => a - b));

    await page.click("[data-alert-group=device]");
    assert.equal(await page.locator("[data-alert-group=device]").getAttribute("aria-pressed"), "true");
    const heads = await page.locator("[data-alert-grouphdr]:visible").allInnerTexts();
    assert.ok(heads.includes("files-01 \u00b7 2 alerts"), heads.join("|"));
    assert.ok(heads.includes("edge-fw \u00b7 1 alert"), heads.join("|"));
    assert.ok(heads.includes("core-rtr-1 \u00b7 1 alert"), heads.join("|"));
    assert.equal(await page.locator("[data-alert-grouphdr] [role=heading][aria-level='4']").first().count(), 1);
    // Each device's rows follow its head, worst first within the device.
    const order = await page.locator('[data-alert-rows="open"] > li').evaluateAll((els) =>
      els.map((e) => (e.hasAttribute("data-alert-grouphdr") ? "H:" + e.innerText : e.dataset.aid)));
    const at = order.indexOf("H:files-01 \u00b7 2 alerts");
    assert.deepEqual(order.slice(at + 1, at + 3), ["203", "201"]);
    await s.shot("alerts-grouped-worst-first", page);

    // The choice is kept for the tab, also across a refresh of the panel.
    await page.reload();
    assert.equal(await page.locator("[data-alert-group=device]").getAttribute("aria-pressed"), "true");
    assert.equal(await page.locator("[data-alert-sort=severity]").getAttribute("aria-pressed"), "true");
    assert.ok((await page.locator("[data-alert-grouphdr]:visible").count()) >= 3);
    await page.check("li[data-aid='202'] [data-alert-check]");
    await page.evaluate(() => window.nvAlertsRefresh());
    assert.ok((await page.locator("[data-alert-grouphdr]:visible").count()) >= 3);
    assert.equal(await page.locator("li[data-aid='202'] [data-alert-check]").isChecked(), true);
    assert.equal(await page.locator('[data-alert-pane="open"] [data-alert-selcount]').innerText(), "1 selected");

    await page.click("[data-alert-view=history]");
    assert.equal(await page.locator("[data-alert-view=history]").getAttribute("aria-pressed"), "true");
    assert.deepEqual(await shownSeeded(page), ["206", "205"]);
    assert.deepEqual(await page.locator("[data-alert-grouphdr]:visible").allInnerTexts(),
      ["core-rtr-1 \u00b7 1 alert", "edge-fw \u00b7 1 alert"]);
    // The suppressed row has no box and no archive button.
    assert.equal(await page.locator("li[data-aid='206'] [data-alert-check]").count(), 0);
    assert.equal(await page.locator("li[data-aid='206'] [data-alert-archnow]").count(), 0);
    assert.equal(await page.locator("li[data-aid='205'] [data-alert-archnow]").isVisible(), true);
    await page.check('[data-alert-pane="history"] [data-alert-selall]');
    assert.equal(await page.locator("[data-alert-check]:checked").count(), 1);
    assert.equal(await page.locator("[data-alert-bulk=archive]").isVisible(), true);
    await s.shot("alerts-history", page);
    await page.click("[data-alert-group=device]");
    await page.click("[data-alert-sort=newest]");
    assert.equal(await page.locator("[data-alert-grouphdr]").count(), 0);
    // Sorting keeps the selection, another view starts without one.
    assert.equal(await page.locator("[data-alert-check]:checked").count(), 1);
    await page.click("[data-alert-view=open]");
    assert.equal(await page.locator("[data-alert-check]:checked").count(), 0);
    assert.equal(await page.locator('[data-alert-pane="open"] [data-alert-selall]').isChecked(), false);
  });
});

test("archiving from History files the cleared row away and the archive shows it", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("senior");
    await page.goto(run.url + "/alerts");
    await page.click("[data-alert-view=history]");
    let asked = "";
    page.on("dialog", (d) => { asked = d.message(); d.accept(); });
    await page.click("li[data-aid='205'] [data-alert-archnow]");
    await page.waitForFunction(() => document.querySelector("[data-alert-archmsg]").textContent === "Archived 1");
    assert.ok(asked.startsWith("Archive 1 cleared alert? "), asked);
    assert.equal(await page.locator("[data-alert-view=history]").getAttribute("aria-pressed"), "true");
    assert.deepEqual(await shownSeeded(page), ["206"]);
    await page.click("[data-alert-view=archive]");
    await page.waitForSelector('[data-alert-rows="archive"] li[data-aid="205"]');
    assert.ok((await page.locator('li[data-aid="205"] .alert-time').innerText()).startsWith("cleared "));
    assert.equal(await page.locator("[data-alert-archdel=all]").isVisible(), true);
    await s.shot("alerts-archive-senior", page);
    await page.click("[data-alert-view=open]");
    assert.ok((await page.locator("li[data-aid]:visible").count()) >= 4);
  });
});
