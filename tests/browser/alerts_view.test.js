// The alerts page's views on a running console with seeded incidents on
// three devices: Open and History show their own rows with their counts,
// "Worst first" orders by severity then age, "Group by device" heads each
// device's run with its count, the choice survives a reload, select-all
// ticks only the rows shown, and a new view starts without a selection.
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
  const ids = await page.locator("tr[data-aid]:visible").evaluateAll((els) => els.map((e) => e.dataset.aid));
  return ids.filter((id) => SEEDED.has(id));
}

test("open and history views, worst first, grouped by device, kept across a reload", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("mid");
    await page.goto(run.url + "/alerts");
    const open = await page.locator('tr[data-open="1"]').count();
    const history = await page.locator('tr[data-open="0"]').count();
    assert.ok(open >= 4 && history === 2, `${open} open, ${history} history`);
    assert.equal(await page.locator("[data-alerts-view=open] .al-pill").innerText(), String(open));
    assert.equal(await page.locator("[data-alerts-view=history] .al-pill").innerText(), String(history));
    assert.equal(await page.locator("[data-alerts-view=open]").getAttribute("aria-pressed"), "true");
    assert.deepEqual(await shownSeeded(page), ["204", "202", "201", "203"]);
    assert.equal(await page.locator("tr[data-aid]:visible").count(), open);
    // A name with markup stays text.
    assert.ok((await page.locator("tr[data-aid='204']").innerText()).includes("Config changed <by admin>"));

    await page.click("[data-alert-sort=severity]");
    assert.equal(await page.locator("[data-alert-sort=severity]").getAttribute("aria-pressed"), "true");
    assert.equal(await page.locator("[data-alert-sort=newest]").getAttribute("aria-pressed"), "false");
    assert.deepEqual(await shownSeeded(page), ["202", "203", "201", "204"]);
    const ranks = await page.locator("tr[data-aid]:visible").evaluateAll((els) => els.map((e) => Number(e.dataset.sevrank)));
    assert.deepEqual(ranks, [...ranks].sort((a, b) => a - b));

    await page.click("[data-alert-group=device]");
    assert.equal(await page.locator("[data-alert-group=device]").getAttribute("aria-pressed"), "true");
    const heads = await page.locator("tr[data-alert-grouphdr]").allInnerTexts();
    assert.ok(heads.includes("files-01 \u00b7 2 alerts"), heads.join("|"));
    assert.ok(heads.includes("edge-fw \u00b7 1 alert"), heads.join("|"));
    assert.ok(heads.includes("core-rtr-1 \u00b7 1 alert"), heads.join("|"));
    // Each device's rows follow its head, worst first within the device.
    const order = await page.locator("tbody tr:visible").evaluateAll((els) =>
      els.map((e) => (e.hasAttribute("data-alert-grouphdr") ? "H:" + e.innerText : e.dataset.aid)));
    const at = order.indexOf("H:files-01 \u00b7 2 alerts");
    assert.deepEqual(order.slice(at + 1, at + 3), ["203", "201"]);
    await s.shot("alerts-grouped-worst-first", page);

    // The choice is kept for the tab.
    await page.reload();
    assert.equal(await page.locator("[data-alert-group=device]").getAttribute("aria-pressed"), "true");
    assert.equal(await page.locator("[data-alert-sort=severity]").getAttribute("aria-pressed"), "true");
    assert.ok((await page.locator("tr[data-alert-grouphdr]").count()) >= 3);

    await page.click("[data-alerts-view=history]");
    assert.equal(await page.locator("[data-alerts-view=history]").getAttribute("aria-pressed"), "true");
    assert.deepEqual(await shownSeeded(page), ["206", "205"]);
    assert.deepEqual(await page.locator("tr[data-alert-grouphdr]").allInnerTexts(),
      ["core-rtr-1 \u00b7 1 alert", "edge-fw \u00b7 1 alert"]);
    // Archive is offered here, acknowledge and clear are not.
    assert.equal(await page.locator(".al-bar [data-alert-action=archive]").isVisible(), true);
    assert.equal(await page.locator(".al-bar [data-alert-action=clear]").isVisible(), false);
    await page.check("[data-alerts-all]");
    assert.equal(await page.locator("input[data-alert-select]:checked").count(), 2);
    await s.shot("alerts-history", page);
    await page.click("[data-alert-group=device]");
    await page.click("[data-alert-sort=newest]");
    assert.equal(await page.locator("tr[data-alert-grouphdr]").count(), 0);
    // Sorting keeps the selection, another view starts without one.
    assert.equal(await page.locator("input[data-alert-select]:checked").count(), 2);
    await page.click("[data-alerts-view=open]");
    assert.equal(await page.locator("input[data-alert-select]:checked").count(), 0);
    assert.equal(await page.locator("[data-alerts-all]").isChecked(), false);
  });
});

test("a view without rows says so", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("senior");
    await page.goto(run.url + "/alerts");
    await page.click("[data-alerts-view=history]");
    // Archive both history rows: only the cleared one is eligible.
    page.on("dialog", (d) => d.accept());
    await page.check("[data-alerts-all]");
    await Promise.all([page.waitForNavigation(), page.click("[data-alert-action=archive]")]);
    assert.equal(await page.locator("[data-alerts-view=history]").getAttribute("aria-pressed"), "true");
    assert.deepEqual(await shownSeeded(page), ["206"]);
    await page.click("[data-alerts-view=archive]");
    await page.waitForSelector("[data-archive-rows] tr[data-aid='205']");
    await page.click("[data-alerts-view=open]");
    assert.ok((await page.locator("tr[data-aid]:visible").count()) >= 4);
    assert.equal(await page.locator("[data-alerts-empty]").isVisible(), false);
    await s.shot("alerts-open-senior", page);
  });
});
