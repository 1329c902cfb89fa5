// One incident, one word: a device down with its device-down incident of
// severity error (as the default device-down rule raises it) reads ERROR,
// in the red tone, on the home page, the alerts page, the events page, the
// ticket queue, the ticket page and the device page's banner; nowhere does
// it read CRITICAL.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const { startConsole, browserTest, closeBrowser } = require("./harness");

const AID = 301;
const DID = 300;

let run;
test.before(async () => {
  run = await startConsole({ seed: "severity" });
});
test.after(async () => {
  await closeBrowser();
  if (run) await run.stop();
});

// The text and colours of the first element the locator finds.
async function badge(locator) {
  await locator.first().waitFor({ timeout: 30000 });
  return locator.first().evaluate((e) => {
    const style = getComputedStyle(e);
    return { text: e.innerText.trim(), colours: [style.backgroundColor, style.color] };
  });
}

// Red: the red channel well above the other two.
function red(colour) {
  const [r, g, b] = colour.match(/\d+/g).map(Number);
  return r > g + 60 && r > b + 60;
}

test("an error incident reads ERROR on every page that shows it", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("mid");
    const seen = {};

    await page.waitForSelector('[data-panel="alerts"] .nv-alert');
    seen.home = await badge(page.locator('[data-panel="alerts"] .nv-alert', { hasText: "core-rtr" }).locator(".nv-sev"));
    await s.shot("home", page);

    await page.goto(run.url + "/alerts");
    seen.alerts = await badge(page.locator(`[data-alert-rows="open"] li[data-aid="${AID}"] > .st`));
    await s.shot("alerts", page);

    await page.goto(run.url + "/events");
    const raised = page.locator("tr.ev-r", { hasText: "Device down" }).filter({ has: page.locator(`a.ev-tklink`, { hasText: `NV-${AID}` }) });
    seen.events = await badge(raised.locator(".ev-sev"));
    assert.match(await raised.first().locator(".ev-msg-t").innerText(), /^ERROR — Device down/);
    await s.shot("events", page);

    await page.goto(run.url + "/tickets");
    const row = page.locator("tr", { has: page.locator("a.tk-idlink", { hasText: `NV-${AID}` }) });
    seen.tickets = await badge(row.locator(".tk-c-sev .tk-sev"));
    // The counts name the error incident by its own word.
    assert.match(await page.locator("[data-tk-summary]").innerText(), / · 1 error · /);
    await s.shot("tickets", page);

    await page.goto(`${run.url}/ticket?aid=${AID}`);
    seen.ticket = await badge(page.locator(".tk-head .tk-sev"));
    await s.shot("ticket", page);

    await page.goto(`${run.url}/device?did=${DID}`);
    assert.match(await page.locator("section.dd-banner .h").innerText(), /^Device down/);
    seen.device = await badge(page.locator("section.dd-banner .tk-sev"));
    await s.shot("device", page);

    for (const [where, b] of Object.entries(seen)) {
      assert.equal(b.text, "ERROR", where);
      // The red tone of the critical rank: white on red, or red on a light
      // chip.
      assert.ok(b.colours.some(red), `${where}: ${b.colours.join(" on ")}`);
    }
  });
});
