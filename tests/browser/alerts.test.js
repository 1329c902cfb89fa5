// The alerts page on a running console, on the incident the service raises
// for its own network being down in the test's namespace: a junior sees
// only acknowledge; a senior selects all, acknowledges, clears, archives
// from the History view after the confirm, opens the archive and deletes
// the selection after the confirm.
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

async function openAlerts(s, tier) {
  const page = await s.signIn(tier);
  // The service raises its own incident shortly after start.
  for (let i = 0; i < 60; i++) {
    await page.goto(run.url + "/alerts");
    if ((await page.locator("tr[data-aid]").count()) > 0) break;
    await page.waitForTimeout(1000);
  }
  return page;
}

test("a junior sees only the acknowledge action", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await openAlerts(s, "junior");
    assert.ok((await page.locator("tr[data-aid]").count()) >= 1);
    assert.equal(await page.locator('.nv-nav a[aria-current="page"]').innerText(), "Alerts");
    assert.equal(await page.locator("[data-alert-action=ack]").count(), 1);
    assert.equal(await page.locator("[data-alert-action=clear]").count(), 0);
    assert.equal(await page.locator("[data-alert-action=archive]").count(), 0);
    assert.equal(await page.locator("[data-alert-action=delete]").count(), 0);
    await s.shot("alerts-junior", page);
  });
});

test("a senior acknowledges, clears, archives and deletes", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await openAlerts(s, "senior");
    const rows = await page.locator("tr[data-aid]").count();
    assert.ok(rows >= 1);
    assert.ok((await page.locator("[data-alerts-summary]").innerText()).includes("open"));
    await page.check("[data-alerts-all]");
    assert.equal(await page.locator("input[data-alert-select]:checked").count(), rows);
    await Promise.all([page.waitForNavigation(), page.click("[data-alert-action=ack]")]);
    assert.equal(await page.locator('tr[data-state="active"]').count(), 0);
    await page.check("[data-alerts-all]");
    await Promise.all([page.waitForNavigation(), page.click("[data-alert-action=clear]")]);
    assert.equal(await page.locator('tr[data-state="cleared"]').count(), rows);
    // Cleared incidents are in the History view, where archiving is.
    assert.equal(await page.locator("tr[data-aid]:visible").count(), 0);
    await page.click("[data-alerts-view=history]");
    assert.equal(await page.locator("tr[data-aid]:visible").count(), rows);
    await s.shot("alerts-cleared", page);
    let asked = "";
    page.on("dialog", (d) => { asked = d.message(); d.accept(); });
    await page.check("[data-alerts-all]");
    await Promise.all([page.waitForNavigation(), page.click("[data-alert-action=archive]")]);
    assert.ok(asked.startsWith("Archive "), asked);
    assert.equal(await page.locator("[data-alerts-open] tr[data-aid]").count(), 0);
    await page.click("[data-alerts-view=archive]");
    await page.waitForSelector("[data-archive-rows] tr[data-aid]");
    assert.equal(await page.locator("[data-archive-rows] tr[data-aid]").count(), rows);
    assert.ok((await page.locator("[data-archive-title]").innerText()).includes(String(rows)));
    await s.shot("alerts-archive", page);
    await page.check("[data-archive-all]");
    await page.click("[data-alert-action=delete]");
    await page.waitForSelector("[data-alerts-note]:not([hidden])");
    assert.ok(asked.startsWith("Delete "), asked);
    assert.equal(await page.locator("[data-alerts-note]").innerText(), `Deleted ${rows} archived alerts.`);
    assert.equal(await page.locator("[data-archive-rows] tr[data-aid]").count(), 0);
  });
});
