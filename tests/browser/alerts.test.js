// The alerts panel on a running console, on the incident the service raises
// for its own network being down in the test's namespace: a junior sees
// acknowledge but no clear, archive or delete; a senior selects all,
// acknowledges and clears in bulk (the panel refreshes in place), archives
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
    if ((await page.locator('[data-alert-rows="open"] li[data-aid]').count()) > 0) break;
    await page.waitForTimeout(1000);
  }
  return page;
}

// Runs act and waits until the panel was fetched and replaced again.
async function refreshed(page, act) {
  const before = await page.locator("[data-alerts]").getAttribute("data-refreshed");
  await act();
  await page.waitForFunction((b) => document.querySelector("[data-alerts]").getAttribute("data-refreshed") !== b,
    before, { timeout: 30000 });
}

test("a junior sees acknowledge but no clear, archive or delete", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await openAlerts(s, "junior");
    assert.ok((await page.locator('[data-alert-rows="open"] li[data-aid]').count()) >= 1);
    assert.equal(await page.locator('.nv-nav a[aria-current="page"]').innerText(), "Alerts");
    assert.ok((await page.locator("[data-alert-action=ack]:visible").count()) >= 1);
    assert.equal(await page.locator("[data-alert-action=clear]:visible").count(), 0);
    await page.check('[data-alert-pane="open"] [data-alert-selall]');
    assert.equal(await page.locator("[data-alert-bulk=ack]").isVisible(), true);
    assert.equal(await page.locator("[data-alert-bulk=clear]").isVisible(), false);
    await page.click("[data-alert-view=archive]");
    assert.equal(await page.locator("[data-alert-archdel]:visible").count(), 0);
    await page.click("[data-alert-view=open]");
    await s.shot("alerts-junior", page);
  });
});

test("a senior acknowledges, clears, archives and deletes", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await openAlerts(s, "senior");
    const open = '[data-alert-rows="open"] li[data-aid]';
    const rows = await page.locator(open).count();
    assert.ok(rows >= 1);
    assert.ok((await page.locator("[data-alerts-summary]").innerText()).includes("open"));
    assert.equal(await page.locator("[data-alert-bulkbar]").first().isVisible(), false);
    await page.check('[data-alert-pane="open"] [data-alert-selall]');
    assert.equal(await page.locator("[data-alert-check]:checked").count(), rows);
    assert.equal(await page.locator('[data-alert-pane="open"] [data-alert-selcount]').innerText(), `${rows} selected`);
    await s.shot("alerts-selected", page);
    await refreshed(page, () => page.click("[data-alert-bulk=ack]"));
    assert.equal(await page.locator("[data-alert-action=ack]").count(), 0);
    assert.equal(await page.locator(".alert-ackd").count(), rows);
    await page.check('[data-alert-pane="open"] [data-alert-selall]');
    await refreshed(page, () => page.click("[data-alert-bulk=clear]"));
    assert.equal(await page.locator(open).count(), 0);
    assert.ok((await page.locator('[data-alert-pane="open"]').innerText()).startsWith("Nothing active"));
    // Cleared incidents are in the History view, where archiving is.
    await page.click("[data-alert-view=history]");
    const history = await page.locator('[data-alert-rows="history"] li[data-aid]:visible').count();
    assert.ok(history >= rows);
    await s.shot("alerts-cleared", page);
    let asked = "";
    page.on("dialog", (d) => { asked = d.message(); d.accept(); });
    await page.check('[data-alert-pane="history"] [data-alert-selall]');
    await page.click("[data-alert-bulk=archive]");
    await page.waitForFunction(() => document.querySelector("[data-alert-archmsg]") &&
      document.querySelector("[data-alert-archmsg]").textContent.startsWith("Archived "));
    assert.ok(asked.startsWith(`Archive ${history} cleared alert`), asked);
    assert.ok(asked.includes("Nothing is deleted"), asked);
    assert.equal(await page.locator("[data-alert-archmsg]").innerText(), `Archived ${history}`);
    await page.click("[data-alert-view=archive]");
    await page.waitForSelector('[data-alert-rows="archive"] li[data-aid]');
    assert.equal(await page.locator('[data-alert-rows="archive"] li[data-aid]').count(), history);
    assert.equal(await page.locator("[data-alert-archcount]").innerText(),
      `Showing ${history} of ${history} archived alerts`);
    await s.shot("alerts-archive", page);
    await page.check('[data-alert-pane="archive"] [data-alert-selall]');
    await page.click("[data-alert-archdel=selected]");
    await page.waitForFunction(() => document.querySelector("[data-alert-archcount]").textContent === "The archive is empty.");
    assert.ok(asked.startsWith(`Delete ${history} archived alert`), asked);
    assert.ok(asked.endsWith("this cannot be undone."), asked);
    assert.equal(await page.locator('[data-alert-rows="archive"] li[data-aid]').count(), 0);
  });
});
