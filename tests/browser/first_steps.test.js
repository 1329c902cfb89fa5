// The README's "First steps" walked through the console as a new
// administrator reads them, each step by the names the pages show: a mail
// channel to an SMTP sink on loopback, a device added (127.0.0.1 refused,
// the server's own device holds it), its monitoring enabled, a port sensor
// added that fails, its ERROR on the sensor's page, its incident on the
// alerts page, the incident's mail in the sink, and the availability report
// that lists the device. The namespace has a link of its own besides
// loopback, so the service is not network-blind.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const fs = require("node:fs");
const path = require("node:path");
const { startConsole, browserTest, closeBrowser, sleep, addLink, startSmtpSink } = require("./harness");

// The mails the sink holds, as texts; waits (limitMs) until one passes test.
async function waitForMail(dir, test, limitMs) {
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    for (const f of fs.readdirSync(dir).filter((n) => n.endsWith(".eml"))) {
      const text = fs.readFileSync(path.join(dir, f), "utf8");
      if (test(text)) return text;
    }
    await sleep(500);
  }
  throw new Error("no such mail within " + limitMs + " ms in " + dir);
}

let run;
let sink;
test.before(async () => {
  // Inside the test's own namespace only; nothing leaves it.
  await addLink({ name: "nvt0", peer: "nvt1", address: "10.254.0.1/24" });
  sink = await startSmtpSink("nv-first-steps-smtp-");
  run = await startConsole({ seed: "empty" });
});
test.after(async () => {
  await closeBrowser();
  if (sink) sink.stop();
  if (run) await run.stop();
});

test("the first steps: a device, its monitoring, a failing sensor, its incident, its mail, a report", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("senior");

    // 1. Settings > Notifications > Add channel: mail through the SMTP server.
    await page.goto(run.url + "/settings#st-notif");
    await page.waitForSelector("#st-notif:not([hidden])");
    await page.waitForSelector("[data-st-channels] td.st-empty");
    await page.click("[data-st-channel-add]");
    await page.fill("#st-ch-name", "Operators");
    await page.fill("#st-ch-to", "ops@example.com");
    await page.fill("#st-ch-host", "127.0.0.1");
    await page.fill("#st-ch-port", String(sink.port));
    await page.fill("#st-ch-user", "");
    await s.shot("1-channel", page);
    await page.click('[data-st-channel-form] button[type="submit"]');
    await page.waitForSelector("[data-st-channels] tr[data-ncid]");
    assert.equal(await page.locator("[data-st-notif-msg]").innerText(), "Channel saved.");

    // 2. Devices > Add device: 127.0.0.1 is the server's own, a new address is added.
    await page.goto(run.url + "/devices");
    await page.waitForSelector("#nv-treebody");
    assert.ok((await page.locator("tr.nv-dev", { hasText: "Norvane server" }).count()) >= 1);
    await page.click("#nv-adddev");
    await page.locator(".dlg-adddev").waitFor();
    // The dialog puts the focus in its first field once it is open.
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === "nv-a-name");
    await page.fill("#nv-a-name", "web-1");
    await page.fill("#nv-a-addr", "127.0.0.1");
    await page.click("#nv-a-save");
    await page.waitForFunction(() => document.getElementById("nv-a-addrerr").textContent !== "");
    assert.equal(await page.locator("#nv-a-addrerr").innerText(),
                 "A device with this address already exists \u2014 open it from the tree, or use a different address.");
    await s.shot("2-address-in-use", page);
    await page.fill("#nv-a-addr", "127.0.0.2");
    await Promise.all([page.waitForNavigation(), page.click("#nv-a-save")]);
    await page.waitForSelector("#nv-treebody");
    const row = page.locator("tr.nv-dev", { hasText: "web-1" });
    assert.equal(await row.locator(".c-ip").innerText(), "127.0.0.2");
    const did = await row.getAttribute("data-did");
    await s.shot("2-device-added", page);

    // 3. The device > Manage sensors > Enable monitoring.
    await page.goto(run.url + "/device?did=" + did);
    await page.click("text=Manage sensors");
    await page.waitForSelector("[data-monitor-card]:not([hidden])");
    assert.equal(await page.locator("[data-monitor-state]").innerText(), "This device is not monitored.");
    await page.click("[data-monitor-enable]");
    await page.waitForSelector("[data-monitor-dlg] [data-monitor-confirm]");
    await s.shot("3-enable-review", page);
    await page.click("[data-monitor-dlg] [data-monitor-confirm]");
    await page.waitForFunction(() => !/not monitored/.test(document.querySelector("[data-monitor-state]").textContent));
    assert.equal(await page.locator("[data-monitor-state]").innerText(), "This device is monitored.");
    await s.shot("3-monitored", page);

    // 4. Add sensor: a port that nothing listens on fails.
    await page.click("[data-add-open]");
    await page.fill("[data-cat-search]", "SSH port");
    const add = page.locator('[data-available] [data-sensor-add][data-sensor-name^="SSH port reachable"]').first();
    await add.evaluate((b) => {
      for (let d = b.closest("details"); d; d = d.parentElement && d.parentElement.closest("details")) d.open = true;
    });
    await s.shot("4-add-sensor", page);
    const pid = await add.getAttribute("data-pid");
    await add.evaluate((b) => b.click());
    await page.waitForSelector(`[data-monitored] tr.sensor-row[data-pid="${pid}"]`);
    await page.keyboard.press("Escape");

    // 5. The sensor's page says why it fails.
    const sensorRow = page.locator(`[data-monitored] tr.sensor-row[data-pid="${pid}"]`);
    const dpid = await sensorRow.getAttribute("data-dpid");
    let text = "";
    for (let i = 0; i < 90 && !/collection failed/.test(text); i++) {
      await page.goto(run.url + "/sensor?dpid=" + dpid);
      text = await page.locator("main").innerText();
      if (!/collection failed/.test(text)) await page.waitForTimeout(2000);
    }
    assert.match(text, /ERROR/);
    assert.match(text, /collection failed: Refused: 127\.0\.0\.2 \(TCP port 22\) refused the connection; nothing listens on that port/);
    await s.shot("5-sensor-error", page);

    // 6. Alerts: the incident, and its mail.
    const incident = page.locator('[data-alert-rows="open"] li[data-aid]', { hasText: "SSH port reachable (22): collection failed" });
    for (let i = 0; i < 60 && (await incident.count()) === 0; i++) {
      await page.goto(run.url + "/alerts");
      if ((await incident.count()) === 0) await page.waitForTimeout(2000);
    }
    assert.equal(await incident.count(), 1, "no incident of the failing sensor");
    await s.shot("6-incident", page);
    const mail = await waitForMail(sink.out, (m) => /RAISED error \(collection failed\) - 127\.0\.0\.2/.test(m), 120000);
    assert.match(mail, /ops@example\.com/);

    // 7. Reports: the availability report lists the device.
    await page.goto(run.url + "/reports");
    await page.click('[data-rp-view="sla"]');
    await page.waitForSelector('[data-rp-body][data-rp-loaded="sla"]', { timeout: 30000 });
    assert.ok((await page.locator("[data-rp-body]").innerText()).includes("web-1"));
    await s.shot("7-report", page);
  });
});
