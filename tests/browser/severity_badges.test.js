// One incident, one word: a device down with its device-down incident of
// severity error (as the default device-down rule raises it) and the
// incident of its failing sensor (a refused connection) read ERROR, in the
// red tone, on the home page, the alerts page and its archive, the events
// page, the ticket queue, the ticket page, the device page's banner, the
// sensor page and the map's panel; nowhere does one read CRITICAL, and the
// home page and the ticket queue count them alike, every severity by its
// own word. The failing sensor reads as failing with its reason, not as
// "no data" or a threshold breach; the device page counts its outage; the
// events page names who added a device by hand; the discovery tree counts
// devices, not the group holding them.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const { startConsole, browserTest, closeBrowser, addLink } = require("./harness");

const DOWN = 301;
const FAILING = 302;
const ARCHIVED = 303;
const DID = 300;
const DPID = 3000;
const REFUSED = "Connection refused by 192.0.2.30 port 22";

let run;
test.before(async () => {
  // A link of the test's own namespace, so that the service is not
  // network-blind and raises no incident of its own beside the two.
  await addLink({ name: "nvt0", peer: "nvt1" });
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

// The four counts of a line that names every severity.
function counts(text) {
  const m = text.match(/(\d+) critical · (\d+) error · (\d+) warning · (\d+) info/);
  assert.ok(m, text);
  return m.slice(1).map(Number);
}

test("an error incident reads ERROR on every page that shows it, counted alike", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("mid");
    const seen = {};

    await page.waitForSelector('[data-panel="alerts"] .nv-alert');
    seen.home = await badge(page.locator('[data-panel="alerts"] .nv-alert', { hasText: "core-rtr" }).locator(".nv-sev"));
    const homeCounts = counts(await page.locator('[data-panel="kpis"] .k-alert .nv-kpi-sub').innerText());
    assert.deepEqual(homeCounts, [0, 2, 0, 0]);
    await s.shot("home", page);

    await page.goto(run.url + "/alerts");
    seen.alerts = await badge(page.locator(`[data-alert-rows="open"] li[data-aid="${DOWN}"] > .st`));
    seen.alertsSensor = await badge(page.locator(`[data-alert-rows="open"] li[data-aid="${FAILING}"] > .st`));
    await s.shot("alerts", page);
    await page.click('[data-alert-view="archive"]');
    seen.archive = await badge(page.locator(`[data-alert-rows="archive"] li[data-aid="${ARCHIVED}"] > .st`));
    await s.shot("alerts-archive", page);

    await page.goto(run.url + "/events");
    const raised = page.locator("tr.ev-r", { hasText: "Device down" }).filter({ has: page.locator(`a.ev-tklink`, { hasText: `NV-${DOWN}` }) });
    seen.events = await badge(raised.locator(".ev-sev"));
    assert.match(await raised.first().locator(".ev-msg-t").innerText(), /^ERROR — Device down/);
    const failed = page.locator("tr.ev-r").filter({ has: page.locator(`a.ev-tklink`, { hasText: `NV-${FAILING}` }) });
    assert.equal(await failed.first().locator(".ev-msg-t").innerText(),
      `ERROR — SSH port reachable: collection failed: ${REFUSED}`);
    // Who added a device by hand; what discovery added.
    const byHand = page.locator("tr.ev-r", { hasText: "lab-gw" });
    assert.equal(await byHand.locator(".ev-msg-t").innerText(), "lab-gw (192.0.2.41) added by hand by ui-senior — un-monitored");
    assert.equal(await page.locator("tr.ev-r", { hasText: "Discovery added lab-gw" }).count(), 0);
    assert.equal(await page.locator("tr.ev-r", { hasText: "Discovery added lab-sw (192.0.2.42) — un-monitored" }).count(), 1);
    await s.shot("events", page);

    await page.goto(run.url + "/tickets");
    const row = page.locator("tr", { has: page.locator("a.tk-idlink", { hasText: `NV-${DOWN}` }) });
    seen.tickets = await badge(row.locator(".tk-c-sev .tk-sev"));
    const summary = await page.locator("[data-tk-summary]").innerText();
    assert.match(summary, /^2 active — /);
    assert.deepEqual(counts(summary), homeCounts);
    const sensorRow = page.locator("tr", { has: page.locator("a.tk-idlink", { hasText: `NV-${FAILING}` }) });
    assert.equal(await sensorRow.locator(".tk-alert-t").innerText(), `SSH port reachable: collection failed: ${REFUSED}`);
    await s.shot("tickets", page);

    await page.goto(`${run.url}/ticket?aid=${DOWN}`);
    seen.ticket = await badge(page.locator(".tk-head .tk-sev"));
    // The incident's key is no reading.
    assert.doesNotMatch(await page.locator(".tk-facts-body").innerText(), /value norvane:/);
    await s.shot("ticket", page);
    await page.goto(`${run.url}/ticket?aid=${FAILING}`);
    seen.ticketSensor = await badge(page.locator(".tk-head .tk-sev"));
    assert.equal(await page.locator(".tk-facts-msg").innerText(), `SSH port reachable: collection failed: ${REFUSED}`);
    assert.doesNotMatch(await page.locator("main").innerText(), /condition breached/);
    await s.shot("ticket-failed-collection", page);

    await page.goto(`${run.url}/device?did=${DID}`);
    assert.match(await page.locator("section.dd-banner .h").innerText(), /^Device down/);
    seen.device = await badge(page.locator("section.dd-banner .tk-sev"));
    // The outage is counted beside the open incident it raised.
    const availability = page.locator('section[aria-label="Availability"]');
    assert.match(await availability.innerText(), /Outages\s+1 \(1 ongoing\)/);
    assert.doesNotMatch(await availability.innerText(), /Incidents\s+0/);
    // Its failing sensor is failing, not without data.
    const deviceSensor = page.locator("li.dd-srow", { hasText: "SSH port reachable" });
    assert.equal(await deviceSensor.locator(".dd-sstate").innerText(), "error");
    assert.match(await page.locator("[data-dd-catstrip]").innerText(), /error\s+1 of 1 failing/);
    await s.shot("device", page);

    await page.goto(`${run.url}/sensor?dpid=${DPID}&did=${DID}`);
    seen.sensor = await badge(page.locator(".sd-title .sd-chip"));
    assert.equal(await page.locator(".sd-title [data-sd-failing]").innerText().then((x) => x.replace(/\d\d:\d\d$/, "HH:MM")),
      `collection failed: ${REFUSED} — failing since HH:MM`);
    const rail = page.locator(".sd-rail");
    assert.match(await rail.innerText(), /Fired today\s+\d\d:\d\d ERROR/);
    assert.doesNotMatch(await rail.innerText(), /never alerts|Threshold breach|\bcrit\b/);
    const history = page.locator('[aria-label="Alert history"] .sd-br').first();
    seen.sensorHistory = await badge(history.locator(".sd-tchip"));
    assert.match(await history.innerText(), new RegExp(`collection failed: ${REFUSED} — still open`));
    assert.match(await page.locator(".sd-stats").innerText(), /Alerts raised\s+1/);
    await s.shot("sensor", page);

    await page.goto(run.url + "/devices?view=map");
    await page.click(`#nv-canvas .nv-node[data-did="${DID}"]`);
    await page.waitForSelector("#nv-panel .nv-panel-foot", { timeout: 30000 });
    const sensor = page.locator("#nv-panel .nv-sensor", { hasText: "SSH port reachable" });
    assert.equal(await sensor.locator(".nv-sr").textContent(), "error");
    // The newest of the device's two open incidents: its device-down one.
    assert.match(await page.locator("#nv-panel .nv-alertbox").innerText(), /^ERROR\s+Device down/);
    assert.equal((await page.locator("#nv-panel .nv-alertbox strong").innerText()).trim(), "ERROR");
    await s.shot("map-panel", page);

    for (const [where, b] of Object.entries(seen)) {
      assert.equal(b.text, "ERROR", where);
      // The red tone of the critical rank: white on red, or red on a light
      // chip.
      assert.ok(b.colours.some(red), `${where}: ${b.colours.join(" on ")}`);
    }
  });
});

test("the discovery tree counts the devices, not the group that holds two of them", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("mid");
    await page.goto(run.url + "/discovery/tree");
    await page.waitForSelector("[data-tree]");
    const devices = await page.locator("[data-tree] li.node > .row .ico:not([data-kind=group])").count();
    assert.equal(await page.locator('[data-tree] li.node[data-did="320"]').count(), 1, "the Lab group is in the tree");
    assert.equal(await page.locator('[data-filter-status="all"] .pill').innerText(), String(devices));
    assert.equal(await page.locator("[data-tree-count]").innerText(), `${devices} of ${devices} shown`);
    await page.fill("[data-tree-search]", "lab");
    await page.waitForFunction(() => /^2 of /.test(document.querySelector("[data-tree-count]").textContent));
    await s.shot("tree-lab", page);
  });
});
