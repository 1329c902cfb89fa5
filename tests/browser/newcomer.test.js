// The pages a newcomer walks on a new install, each read for one state, one
// count and one unit against the API: the home page leads to the first
// discovery scan; a device added by hand is said to be added, not
// discovered; turning monitoring on counts what it attached; a refused
// port reads ERROR on Manage sensors, its sensor page, the alerts, the
// tickets and the device page, and an acknowledged incident leaves nothing
// to acknowledge; a yes/no sensor's axis reads no and yes once; a loopback
// ping reads "< 1 ms"; the home tiles, the reports and the flows page name
// what they count. One console run in the test's own namespace (a link of
// its own, so the service is not network-blind); an HTTPS port answers on
// 127.0.0.2 inside it.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const net = require("node:net");
const { startConsole, browserTest, closeBrowser, addLink } = require("./harness");

const HOST = "127.0.0.2";

let run, listener;
test.before(async () => {
  await addLink({ name: "nvn0", peer: "nvn1", address: "10.252.0.1/24" });
  listener = net.createServer((c) => c.end());
  await new Promise((resolve) => listener.listen(443, HOST, resolve));
  run = await startConsole({ seed: "empty" });
});
test.after(async () => {
  await closeBrowser();
  if (run) await run.stop();
  if (listener) listener.close();
});

async function api(page, url, form) {
  return page.evaluate(async ([u, f]) => {
    const init = f ? { method: "POST", credentials: "same-origin", headers: { "Content-Type":
      "application/x-www-form-urlencoded" }, body: new URLSearchParams(f).toString() } : { credentials: "same-origin" };
    return (await fetch(u, init)).json();
  }, [url, form || null]);
}

// Reloads url until the locator shows (one poll cycle is 30 s), 150 s at
// the most.
async function reloadUntil(page, url, locator) {
  for (let i = 0; i < 75; i++) {
    await page.goto(url);
    if (await locator.count()) return;
    await page.waitForTimeout(2000);
  }
  throw new Error("not shown within 150 s on " + url);
}

test("a newcomer's pages read one state, one count and one unit", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("senior");

    // A new install: the home page leads to the first discovery scan, and
    // its counts say what they leave out.
    const scan = page.locator("[data-firstrun-scan]");
    assert.equal(await scan.innerText(), "Run a discovery scan…");
    assert.equal(await scan.getAttribute("href"), "/devices?discover=1");
    assert.match(await page.locator("[data-panel=kpis]").innerText(), /\+1 built-in device \(this server's own\) not counted/);
    assert.match(await page.locator("[data-panel=attention]").innerText(), /View all 1 device →/);
    assert.match(await page.locator("[data-panel=health]").innerText(), /Nothing to poll · no monitored device has a sensor/);
    await s.shot("home-new-install", page);
    await scan.click();
    await page.locator("[data-nv-discopts] [role=dialog]").waitFor();
    assert.equal(await page.evaluate(() => window.NV_BOOT.devices.length), 1, "the count View all named");
    await s.shot("first-scan-dialog", page);
    await page.keyboard.press("Escape");

    // A device added by hand was not discovered.
    await page.goto(run.url + "/devices");
    await page.click("#nv-adddev");
    await page.fill("#nv-a-name", "lab-host");
    await page.fill("#nv-a-addr", HOST);
    await Promise.all([page.waitForNavigation(), page.click("#nv-a-save")]);
    await page.waitForSelector("#nv-treebody");
    const device = await page.evaluate(() => window.NV_BOOT.devices.find((d) => JSON.stringify(d).includes("lab-host")));
    const did = device.did || device.id;
    await page.goto(`${run.url}/device?did=${did}`);
    assert.equal(await page.locator(".dd-title .dd-chip").first().innerText(), "ADDED BY HAND");
    const identity = await page.locator("section[aria-label=Monitoring]").innerText();
    assert.match(identity, /Last seen by discovery\s+— not seen by discovery/);
    assert.match(await page.locator("section[aria-label=Identity]").innerText() + identity, /Added by hand/);
    assert.doesNotMatch(await page.locator(".dd-title").innerText(), /DISCOVERED|last seen by discovery/);
    await s.shot("device-added-by-hand", page);

    // Monitoring on: the count said is the count attached.
    await page.goto(`${run.url}/device/sensors?did=${did}`);
    await page.click("[data-monitor-enable]");
    await page.locator("[data-monitor-list] li").first().waitFor();
    // The ping sources start ticked when a test ping came back; on a busy
    // machine it may not have: the newcomer ticks the round-trip.
    await page.locator("[data-monitor-list] label", { hasText: "Ping round-trip (avg)" }).locator("input").check();
    const review = await page.locator("[data-monitor-list]").innerText();
    await s.shot("monitoring-review", page);
    const switched = page.waitForResponse((r) => r.url().endsWith("/api/device/monitor") && r.request().method() === "POST");
    await page.click("[data-monitor-confirm]");
    const answer = await (await switched).json();
    assert.ok(answer.attached >= 1, JSON.stringify(answer) + "\n" + review);
    const status = page.locator("[data-monitor-status]");
    await status.filter({ hasText: "Monitoring is on" }).waitFor();
    assert.equal(await status.innerText(),
      `Monitoring is on: ${answer.attached} sensor${answer.attached === 1 ? "" : "s"} attached.`);
    const listed = await api(page, `/api/device/sensors?did=${did}`);
    assert.equal(listed.monitored_count, answer.attached);
    await s.shot("monitoring-on", page);
    // Two port sensors from the offer, as Add sensor… adds them.
    for (const name of ["SSH port reachable (22)", "HTTPS port reachable (443)"]) {
      const escaped = name.replace(/[()]/g, "\\$&");
      const found = new RegExp(`data-sensor-add data-pid="(\\d+)" data-sensor-name="${escaped}"`).exec(listed.available_html);
      assert.ok(found, name);
      assert.equal((await api(page, "/api/device/sensor/add", { did: String(did), pid: found[1] })).ok, true, name);
    }

    // The refused port reads ERROR here as everywhere; thresholds and the
    // loopback ping in their units.
    const ssh = page.locator("tr.sensor-row", { hasText: "SSH port reachable (22)" });
    await reloadUntil(page, `${run.url}/device/sensors?did=${did}`, ssh.locator(".ms-chip.c-down"));
    assert.equal(await ssh.locator(".sr-status .ms-chip").first().innerText(), "ERROR");
    assert.match(await ssh.locator(".sr-reason").innerText(), /^Refused: 127\.0\.0\.2 \(TCP port 22\) refused the connection/);
    const rtt = page.locator("tr.sensor-row", { hasText: "Ping round-trip (avg)" });
    assert.equal(await rtt.locator(".sr-thr").innerText(), "warn > 200 ms · crit > 500 ms");
    await reloadUntil(page, `${run.url}/device/sensors?did=${did}`, rtt.locator(".sr-val .mono"));
    const rows = await api(page, `/api/device/sensors?did=${did}`);
    // A loopback round trip reads "< 1 ms", or whole milliseconds on a busy
    // machine: in ms, the unit of its thresholds, either way.
    assert.match(rows.monitored_html, /Ping round-trip \(avg\)[\s\S]*?<span class="mono">(&lt; 1|[1-9]\d*) ms<\/span>/);
    assert.match(await rtt.locator(".sr-val").innerText(), /^(< 1|[1-9]\d*) ms$/);
    await s.shot("sensors-error-and-units", page);

    // Its sensor page, its alert and its ticket say ERROR too.
    const sshHref = await ssh.locator("a.sensor-name").getAttribute("href");
    await page.goto(run.url + sshHref);
    assert.equal(await page.locator(".sd-title .sd-chip").innerText(), "ERROR");
    const newest = page.locator("#readings tbody tr").first();
    assert.match(await newest.innerText(), /no reading — collection failed: Refused: 127\.0\.0\.2 \(TCP port 22\)/);
    assert.equal(await newest.locator(".sd-tchip").innerText(), "ERROR");
    await s.shot("sensor-page-error", page);
    await page.goto(run.url + "/alerts");
    const alert = page.locator("[data-alert-rows=open] li", { hasText: "SSH port reachable (22)" });
    assert.equal(await alert.locator("span").first().innerText(), "ERROR");
    const aid = await alert.getAttribute("data-aid");
    await page.goto(run.url + "/tickets");
    assert.equal(await page.locator("main h1").innerText(), "Tickets");
    const ticket = page.locator("tr", { hasText: "NV-" + aid });
    assert.match(await ticket.innerText(), /^ERROR/);
    const queued = await api(page, "/api/tickets");
    assert.equal(queued.incidents.find((i) => String(i.aid) === aid).severity, "error");
    await page.goto(run.url + "/alerts");
    assert.equal(await alert.locator("[data-alert-action=ack]").innerText(), "Acknowledge");
    await alert.locator("[data-alert-action=ack]").click();
    await alert.locator(".alert-ackd").waitFor();
    await s.shot("alerts-acknowledged", page);
    await page.goto(`${run.url}/device?did=${did}`);
    assert.equal(await page.locator("[data-dd-ack]").count(), 0, "nothing left to acknowledge");
    assert.equal(await page.locator("[data-dd-acked]").innerText(), "Acknowledged");
    assert.match(await page.locator(".dd-acts").innerText(), new RegExp("Open incident NV-" + aid));
    await s.shot("device-acknowledged", page);

    // A yes/no sensor's axis names no and yes once each.
    const https = await page.locator(".dd-sname a", { hasText: "HTTPS port reachable (443)" }).getAttribute("href");
    await page.goto(run.url + https);
    assert.deepEqual(await page.locator(".sd-yax span").allInnerTexts(), ["no", "yes"]);
    await s.shot("yes-no-axis", page);

    // Home: the alert counts agree with the queue; the ping tile's unit.
    await page.goto(run.url + "/");
    assert.equal(await page.locator("[data-firstrun-scan]").count(), 0, "no first scan once a device is kept");
    const open = (await api(page, "/api/tickets")).open_count;
    assert.equal(await page.locator(".nv-kpi.k-alert .nv-kpi-unit").innerText(), `unacked / ${open}`);
    assert.equal((await page.locator(".nv-kpi.k-lat .nv-kpi-row").innerText()).replace(/\s+/g, " "), "< 1 ms");
    assert.match(await page.locator("[data-panel=attention]").innerText(), /View all 2 devices →/);
    await s.shot("home-after", page);

    // Reports: the alerts raised are the API's.
    await page.goto(run.url + "/reports");
    const raisedCard = page.locator(".rp-cards .rp-card", { hasText: "alerts raised" });
    await raisedCard.waitFor();
    const to = Math.floor(Date.now() / 1000);
    const report = await api(page, `/api/report?type=alerts&from=${to - 7 * 86400}&to=${to + 60}`);
    const raised = report.rows.reduce((n, r) => n + r.raised, 0);
    assert.ok(raised >= 1, JSON.stringify(report));
    assert.equal(await raisedCard.locator("b").innerText(), String(raised));
    await s.shot("reports-health", page);

    // Flows: the country database's date is named.
    await page.goto(run.url + "/flows");
    await page.locator("[data-flp-geo-credit]").filter({ hasText: "Countries from the country database of" }).waitFor();
    await s.shot("flows", page);
  });
});
