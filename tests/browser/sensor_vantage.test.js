// The sensors tab's vantage dialog over a console run with a device of this
// server, a reporting probe that reached it and one that does not run its
// method: the dialog lists the first as offered and says why the other is
// not, adds the probe, and then shows the new place in its summary.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const { startConsole, browserTest, closeBrowser } = require("./harness");

let run;
test.before(async () => {
  run = await startConsole({ seed: "vantage" });
});
test.after(async () => {
  await closeBrowser();
  if (run) await run.stop();
});

test("the vantage dialog offers the probe that reached the device and adds it", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("mid");
    await page.goto(`${run.url}/device/sensors?did=60`);
    await page.waitForSelector("[data-monitored]");
    await page.locator("[data-sensor-vantage][data-dpid='6000']").click();
    const dlg = page.locator("[data-vantage-dlg]");
    await dlg.waitFor({ state: "visible" });
    const summary = dlg.locator("[data-vantage-summary]");
    await page.waitForFunction(() => /monitored from 1 of 4 places/.test(document.querySelector("[data-vantage-summary]").textContent));
    assert.match(await summary.innerText(), /monitored from 1 of 4 places: this server/);
    const offered = dlg.locator("[data-vantage-list] li", { hasText: "branch-probe" });
    assert.equal(await offered.locator("button", { hasText: "Add" }).count(), 1);
    assert.match(await dlg.locator("[data-vantage-list] li.vantage-why").innerText(), /far-probe does not run seedplace sensors/);
    await s.shot("vantage-offered", page);
    await offered.locator("button", { hasText: "Add" }).click();
    await page.waitForFunction(() => /monitored from 2 of 4 places/.test(document.querySelector("[data-vantage-summary]").textContent));
    assert.match(await summary.innerText(), /monitored from 2 of 4 places: this server, branch-probe/);
    assert.equal(await dlg.locator("[data-vantage-list] button", { hasText: "Add" }).count(), 0, "the probe is taken");
    await s.shot("vantage-added", page);
  });
});
