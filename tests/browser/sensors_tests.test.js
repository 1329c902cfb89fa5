// Sensor tests from the sensors tab against a real SNMP agent: snmpd on
// 127.0.0.1:161 inside the test's loopback-only namespace (a random
// community and an SNMPv3 user with a random pass phrase), devices of
// 127.0.0.1 with the right and a wrong community and with the v3 user's
// right and wrong pass phrase. The credential card, the verdicts, the
// effective-credential and SNMP walk answers (no secret in any of them),
// the catalog search, a junior's card and refusals. The answers of the
// add, remove and pause routes, which the console does not give yet, and
// the held or reshaped refreshes are scripted through request interception.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const fs = require("node:fs");
const path = require("node:path");
const crypto = require("node:crypto");
const { startConsole, browserTest, closeBrowser, sleep, startSnmpAgent, stopSnmpAgent } = require("./harness");

const community = "nvb" + crypto.randomBytes(6).toString("hex");
const pass = "nvp" + crypto.randomBytes(8).toString("hex");
const secrets = [community, pass, "wrong-" + community, "wrong-" + pass];
let agent = null;
let run = null;

async function startAgent() {
  return startSnmpAgent(
    `agentaddress udp:127.0.0.1:161\nview all included .1\nrocommunity ${community} 127.0.0.1 -V all\n` +
    `createUser nvb3 SHA "${pass}" AES "${pass}"\nrouser nvb3 priv -V all\nsysName nv-sensor-agent\n`);
}

function noSecret(text, where) {
  for (const s of secrets) assert.ok(!String(text).includes(s), `a secret in ${where}`);
}

// page.route whose handler may still be running when the test closes its
// page: what the closed page can no longer answer is dropped.
async function routeWhileOpen(page, pattern, handler) {
  await page.route(pattern, async (route) => {
    try {
      await handler(route);
    } catch (e) {
      if (!page.isClosed()) throw e;
    }
  });
}

async function getJson(page, url) {
  const text = await page.evaluate(async (u) => (await fetch(u, { credentials: "same-origin" })).text(), url);
  noSecret(text, url);
  return JSON.parse(text);
}

test.before(async () => {
  agent = await startAgent();
  process.env.NV_BROWSER_SNMP_COMMUNITY = community;
  process.env.NV_BROWSER_SNMP_PASS = pass;
  run = await startConsole({ seed: "sensortests" });
});
test.after(async () => {
  await closeBrowser();
  if (run) await run.stop();
  await stopSnmpAgent(agent);
});

test("the credential answers and the SNMP walk name the credential and never show it", async (t) => {
  if (!agent) return t.skip("no snmpd");
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("mid");
    const eff = await getJson(page, "/api/device/cred/effective?did=201&method=snmp");
    assert.equal(eff.ok, true);
    assert.equal(eff.source, "device");
    assert.equal(eff.source_text, "this device's own SNMP credential");
    assert.deepEqual(eff.details, [["Version", "v2c"], ["Community", "set (not shown)"], ["Host", "127.0.0.1"]]);
    assert.equal(eff.remote_probe, "");
    const v3 = await getJson(page, "/api/device/cred/effective?did=203&method=snmp");
    assert.deepEqual(v3.details.slice(0, 5), [["Version", "v3"], ["User", "nvb3"], ["Authentication", "SHA"],
      ["Privacy", "AES"], ["Passwords", "set (not shown)"]]);

    const tab = await getJson(page, "/api/device/sensors?did=201&parts=mon");
    const pid = /data-pid="(\d+)"/.exec(tab.monitored_html)[1];
    const tested = await getJson(page, "/api/device/sensor/test?did=201&pid=" + pid);
    assert.equal(tested.collected, true, JSON.stringify(tested));
    assert.match(tested.message, /^OK -- collected value /);
    assert.equal(tested.severity, "ok");
    const byPid = await getJson(page, "/api/device/cred/effective?did=201&pid=" + pid);
    assert.equal(byPid.method, "snmp");
    assert.equal(byPid.tested_with, "this device's own SNMP credential");
    const wrong = await getJson(page, "/api/device/snmp/walk?did=202");
    assert.equal(wrong.ok, false);
    assert.equal(wrong.error, "no_response");
    assert.equal(wrong.source, "this device's own SNMP credential");
    assert.match(wrong.message, /^The device did not answer SNMP with this device's own SNMP credential\. A wrong community/);
    const refused = await getJson(page, "/api/device/snmp/walk?did=204");
    assert.equal(refused.error, "refused");
    assert.match(refused.message, /^The device refused the SNMPv3 credential \(this device's own SNMP credential\): /);
    for (const did of [201, 203]) {
      const walk = await getJson(page, "/api/device/snmp/walk?did=" + did);
      assert.equal(walk.ok, true, JSON.stringify(walk));
      assert.equal(walk.source, "this device's own SNMP credential");
      assert.ok(walk.rows.some((r) => r.oid === "1.3.6.1.2.1.1.5.0" && r.name === "sysName" && r.value === "nv-sensor-agent"), JSON.stringify(walk.rows));
    }
  });
});

test("Test shows the credential card, then the verdict with the credential it used", async (t) => {
  if (!agent) return t.skip("no snmpd");
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("mid");
    await page.goto(run.url + "/device/sensors?did=201");
    await page.waitForSelector("[data-monitored] tr.sensor-row");
    await page.click("[data-monitored] [data-sensor-test]");
    const card = page.locator("[data-credcard]");
    await card.waitFor({ state: "visible" });
    assert.match(await card.locator("[data-credcard-what]").innerText(), /^Test: \S/);
    await page.waitForFunction(() => /^This test will use: /.test(document.querySelector("[data-credcard-sum]").textContent));
    const sum = await card.locator("[data-credcard-sum]").innerText();
    assert.equal(sum, "This test will use: this device's own SNMP credential \u2014 Version: v2c; Community: set (not shown); Host: 127.0.0.1.");
    assert.equal(await card.locator("[data-credcard-change]").isVisible(), true);
    await s.shot("credential-card", page);
    await card.locator("[data-credcard-run]").click();
    const result = page.locator("[data-monitored] [data-test-result]").first();
    await page.waitForFunction(() => {
      const r = document.querySelector("[data-monitored] [data-test-result]");
      return r && !r.hidden && !/Testing/.test(r.textContent);
    }, null, { timeout: 60000 });
    const text = await result.innerText();
    assert.match(text, /^OK -- collected value .+ \(\d+ ms\) \u2014 tested with this device's own SNMP credential$/);
    assert.equal(await result.getAttribute("class"), "sensor-test-result tr-ok");
    await s.shot("test-ok", page);

    await page.goto(run.url + "/device/sensors?did=202");
    await page.waitForSelector("[data-monitored] tr.sensor-row");
    await page.click("[data-monitored] [data-sensor-test]");
    await page.waitForFunction(() => /^This test will use: /.test(document.querySelector("[data-credcard-sum]").textContent));
    await page.click("[data-credcard-run]");
    await page.waitForFunction(() => {
      const r = document.querySelector("[data-monitored] [data-test-result]");
      return r && !r.hidden && !/Testing/.test(r.textContent);
    }, null, { timeout: 60000 });
    const failed = page.locator("[data-monitored] [data-test-result]").first();
    assert.equal(await failed.getAttribute("class"), "sensor-test-result tr-err");
    assert.match(await failed.innerText(), /\(\d+ ms\) \u2014 tested with this device's own SNMP credential/);
    assert.equal(await failed.locator("button").innerText(), "Check the SNMP credential\u2026");
    noSecret(await page.content(), "the page");
    await s.shot("test-wrong-community", page);
  });
});

test("the catalog search keeps items holding every word; two quick refreshes change the page once", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("mid");
    await page.goto(run.url + "/device/sensors?did=201");
    await page.waitForSelector("[data-monitored] tr.sensor-row");
    await page.click("[data-add-open]");
    await page.waitForSelector("[data-available] .cat-item");
    // "disk" alone keeps several items; none of them holds "used" too.
    await page.fill("[data-cat-search]", "disk");
    assert.ok(await page.locator("[data-available] .cat-item:not([hidden])").count() > 1);
    await page.fill("[data-cat-search]", "disk used");
    assert.equal(await page.locator("[data-available] .cat-item:not([hidden])").count(), 0);
    assert.equal(await page.locator("[data-add-dlg] [data-dlg-status]").innerText(), "No sensors match \u201cdisk used\u201d");
    await page.fill("[data-cat-search]", "storage used");
    const kept = await page.locator("[data-available] .cat-item:not([hidden])").evaluateAll((items) =>
      items.map((li) => (li.textContent + " " + li.getAttribute("data-hay")).toLowerCase()));
    assert.ok(kept.length > 0);
    for (const k of kept) assert.ok(k.includes("storage") && k.includes("used"), k);
    const all = await page.locator("[data-available] .cat-item").count();
    assert.ok(all > kept.length);
    assert.equal(await page.locator("[data-add-dlg] [data-dlg-status]").innerText(),
      kept.length + " of " + all + " sensors match \u201cstorage used\u201d");
    // Groups with nothing left are hidden while filtering.
    assert.ok(await page.locator("[data-available] details.cat-group[hidden]").count() > 0);
    await s.shot("search-storage-used", page);
    await page.fill("[data-cat-search]", "");
    await page.keyboard.press("Escape");

    // The first refresh's answer is held until the second one is in.
    let release;
    const held = new Promise((r) => { release = r; });
    let n = 0;
    await routeWhileOpen(page, "**/api/device/sensors?*", async (route) => {
      const mine = ++n;
      const res = await route.fetch();
      const body = JSON.parse(await res.text());
      body.monitored_html = `<tr class="sensor-row"><td data-answer="${mine}">answer ${mine}</td></tr>`;
      if (mine === 1) await held;
      await route.fulfill({ response: res, body: JSON.stringify(body) });
      if (mine === 2) release();
    });
    await page.evaluate(() => { NV.sensorsTab.refresh(false); NV.sensorsTab.refresh(false); });
    await page.waitForSelector("[data-monitored] [data-answer='2']");
    await sleep(500);
    assert.equal(await page.locator("[data-monitored] [data-answer]").getAttribute("data-answer"), "2");
    await page.unroute("**/api/device/sensors?*");
  });
});

test("Add selected reports the added count and each refusal", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("mid");
    let n = 0;
    await routeWhileOpen(page, "**/api/device/sensor/add", async (route) => {
      n++;
      const body = n === 2 ? { ok: false, error: "not_offered", message: "it does not fit this device" }
        : { ok: true, notice: "Polling starts within a minute." };
      await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(body) });
    });
    await page.goto(run.url + "/device/sensors?did=201");
    await page.click("[data-add-open]");
    await page.waitForSelector("[data-available] .cat-item");
    const boxes = page.locator("[data-available] [data-cat-pick]");
    const second = await page.locator("[data-available] .cat-item").nth(1).locator(".sensor-name").innerText();
    for (let i = 0; i < 3; i++) await boxes.nth(i).check({ force: true });
    assert.equal(await page.locator("[data-cat-selcount]").innerText(), "3 sensors selected");
    await page.click("[data-add-selected]");
    await page.waitForFunction(() => /^Added /.test(document.querySelector("[data-add-dlg] [data-dlg-status]").textContent));
    assert.equal(await page.locator("[data-add-dlg] [data-dlg-status]").innerText(),
      "Added 2 sensors. Could not add " + second + " (it does not fit this device). Polling starts within a minute.");
    assert.equal(n, 3);
    await s.shot("add-selected", page);
  });
});

test("a junior's card cannot name the credential; add is refused and the bulk add stops there", async (t) => {
  await browserTest(t, run, async (s) => {
    s.expectStatus("/api/device/cred/effective", 403);
    s.expectStatus("/api/device/sensor/add", 403);
    const page = await s.signIn("junior");
    await page.goto(run.url + "/device/sensors?did=201");
    await page.waitForSelector("[data-monitored] tr.sensor-row");
    await page.click("[data-monitored] [data-sensor-test]");
    await page.waitForFunction(() => /Your role/.test(document.querySelector("[data-credcard-sum]").textContent));
    assert.equal(await page.locator("[data-credcard-sum]").innerText(),
      "Your role cannot see which credentials this test will use. Run test still runs it as before.");
    await s.shot("junior-card", page);
    await page.click("[data-credcard-cancel]");
    let adds = 0;
    page.on("request", (r) => { if (r.url().includes("/api/device/sensor/add")) adds++; });
    await page.click("[data-add-open]");
    await page.waitForSelector("[data-available] .cat-item");
    const boxes = page.locator("[data-available] [data-cat-pick]");
    for (let i = 0; i < 2; i++) await boxes.nth(i).check({ force: true });
    await page.click("[data-add-selected]");
    await page.waitForFunction(() => /^Added /.test(document.querySelector("[data-add-dlg] [data-dlg-status]").textContent));
    assert.equal(await page.locator("[data-add-dlg] [data-dlg-status]").innerText(),
      "Added 0 sensors. Your role can view sensors but not test or add new ones \u2014 ask an administrator with the monitoring-configuration permission.");
    assert.equal(adds, 1);
  });
});

test("removing a sensor with added places asks first; pause and resume post and refresh", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("mid");
    // The tab's refresh answers a row named cpu monitored from two more places.
    const row = '<tr class="sensor-row" data-dpid="77" data-pid="5" data-subrows="2"><td>cpu</td><td>' +
      '<button type="button" data-sensor-pause data-dpid="77" data-en="0">Pause</button>' +
      '<button type="button" data-sensor-remove data-dpid="77" data-sensor-name="cpu">Remove</button></td></tr>';
    await routeWhileOpen(page, "**/api/device/sensors?*", async (route) => {
      const res = await route.fetch();
      const body = JSON.parse(await res.text());
      body.monitored_html = row;
      body.monitored_count = 1;
      body.added_places = 2;
      await route.fulfill({ response: res, body: JSON.stringify(body) });
    });
    const posts = [];
    await routeWhileOpen(page, "**/api/device/sensor/{remove,pause}", async (route) => {
      posts.push(route.request().url().replace(/.*\/api/, "/api") + " " + route.request().postData());
      const remove = route.request().url().endsWith("/remove");
      await route.fulfill({ status: 200, contentType: "application/json",
        body: JSON.stringify(remove ? { ok: true, message: "Removed cpu and its 2 added places" } : { ok: true }) });
    });
    await page.goto(run.url + "/device/sensors?did=201");
    await page.evaluate(() => NV.sensorsTab.refresh(false));
    await page.waitForSelector("[data-monitored] [data-dpid='77']");
    assert.equal(await page.locator("[data-mon-count-sr]").innerText(), ": 1 (2 of them added places)");
    const asked = [];
    page.on("dialog", async (d) => {
      asked.push(d.message());
      await (asked.length === 1 ? d.dismiss() : d.accept());
    });
    await page.click("[data-monitored] [data-sensor-remove]");
    await sleep(300);
    assert.deepEqual(asked, ["Remove cpu and the 2 other places it is also monitored from?"]);
    assert.equal(posts.length, 0);
    await page.click("[data-monitored] [data-sensor-remove]");
    await page.waitForSelector("[data-toast-region] .toast");
    assert.equal(await page.locator("[data-toast-region] .toast").first().innerText(), "Removed cpu and its 2 added places");
    assert.deepEqual(posts, ["/api/device/sensor/remove did=201&dpid=77"]);
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === "mon-head");
    await page.click("[data-monitored] [data-sensor-pause]");
    const end = Date.now() + 10000;
    while (posts.length < 2 && Date.now() < end) await sleep(50);
    assert.equal(posts[1], "/api/device/sensor/pause did=201&dpid=77&enabled=0");
  });
});

// Posts a form through the page's own helper (same origin, session cookie).
async function postForm(page, url, fields) {
  return page.evaluate(([u, f]) => new Promise((resolve) => {
    NV.postForm(u, f, (err, answer) => resolve({ err: err ? String(err.status || err) : null, answer }));
  }), [url, fields]);
}

test("the live routes: add from the picker, pause, resume, availability source, instance filter, remove, monitoring off and on", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("mid");
    await page.goto(run.url + "/device/sensors?did=203");
    await page.waitForSelector("[data-monitored]");
    assert.equal(await page.locator("[data-monitored] tr.sensor-row").count(), 0);
    // The open-device tab strip names this device.
    assert.ok((await page.locator("body").innerText()).includes("agent-v3"));

    await page.click("[data-add-open]");
    await page.waitForSelector("[data-available] [data-sensor-add]", { state: "attached" });
    const pick = await page.locator("[data-available] [data-sensor-add]").first().evaluate((b) => {
      const d = b.closest("details");
      if (d) d.open = true;
      let p = d && d.parentElement ? d.parentElement.closest("details") : null;
      if (p) p.open = true;
      return { pid: b.getAttribute("data-pid"), name: b.getAttribute("data-sensor-name") };
    });
    await page.locator(`[data-available] [data-sensor-add][data-pid="${pick.pid}"]`).first().evaluate((b) => b.click());
    await page.waitForSelector(`[data-monitored] tr.sensor-row[data-pid="${pick.pid}"]`);
    const dpid = await page.locator(`[data-monitored] tr.sensor-row[data-pid="${pick.pid}"]`).getAttribute("data-dpid");
    assert.match(dpid, /^\d+$/);
    assert.equal(await page.locator("[data-mon-count]").innerText(), "1");
    await page.keyboard.press("Escape");
    await s.shot("live-added", page);

    const row = () => page.locator(`[data-monitored] tr.sensor-row[data-dpid="${dpid}"]`);
    await row().locator("[data-sensor-pause]").click();
    await page.waitForFunction((d) => {
      const b = document.querySelector(`[data-monitored] tr[data-dpid="${d}"] [data-sensor-pause]`);
      return b && b.textContent === "Resume";
    }, dpid);
    await row().locator("[data-sensor-pause]").click();
    await page.waitForFunction((d) => {
      const b = document.querySelector(`[data-monitored] tr[data-dpid="${d}"] [data-sensor-pause]`);
      return b && b.textContent === "Pause";
    }, dpid);

    if (await row().locator("[data-avail-role]").count()) {
      await row().locator("[data-avail-role]").click();
      await page.waitForFunction((d) => {
        const b = document.querySelector(`[data-monitored] tr[data-dpid="${d}"] [data-avail-role]`);
        return b && /: on$/.test(b.textContent);
      }, dpid);
      await s.shot("live-availability-on", page);
    }

    // The instance filter, as the chip's editor posts it.
    const inst = await postForm(page, "/api/device/sensor/instances", { did: "203", dpid, instances: " eth0 , eth1,,Gi0/1" });
    assert.deepEqual(inst.answer, { ok: true, instances: 3 });
    const cleared = await postForm(page, "/api/device/sensor/instances", { did: "203", dpid, instances: "" });
    assert.deepEqual(cleared.answer, { ok: true, instances: 0 });

    await row().locator("[data-sensor-remove]").click();
    await page.waitForSelector(`[data-monitored] tr.sensor-row[data-dpid="${dpid}"]`, { state: "detached" });
    assert.equal(await page.locator("[data-mon-count]").innerText(), "0");

    // Monitoring off and on again through the switch.
    const off = await postForm(page, "/api/device/monitor", { did: "204", enable: "yes" });
    assert.deepEqual(off.answer, { ok: true, is_monitored: false, attached: 0 });
    assert.deepEqual(await getJson(page, "/api/device/monitor?did=204"), { ok: true, is_monitored: false });
    const review = await getJson(page, "/api/device/monitor/preview?did=204");
    assert.equal(review.ok, true);
    assert.ok(Array.isArray(review.sensors));
    const on = await postForm(page, "/api/device/monitor", { did: "204", enable: "1" });
    assert.equal(on.answer.ok, true);
    assert.equal(on.answer.is_monitored, true);
    assert.deepEqual(await getJson(page, "/api/device/monitor?did=204"), { ok: true, is_monitored: true });
    // A reach check from this server of the discovered device on 127.0.0.2,
    // and the agent device's place.
    const reach = await postForm(page, "/api/device/reach", { did: "205" });
    assert.equal(reach.err, null, JSON.stringify(reach));
    assert.equal(reach.answer.ok, true, JSON.stringify(reach.answer));
    assert.equal(reach.answer.check.checked, true, JSON.stringify(reach.answer));
    assert.equal(reach.answer.check.reached, true, JSON.stringify(reach.answer));
    assert.equal(reach.answer.check.how, "icmp", JSON.stringify(reach.answer));
    assert.ok(Array.isArray(reach.answer.vantages));
    assert.deepEqual(await getJson(page, "/api/device/probe?did=201"), { ok: true, pbid: 1, name: "This server" });
    await s.shot("live-removed", page);
  });
});

test("monitoring a discovered device through the review, a quick maintenance window, and monitoring off", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("mid");
    await page.goto(run.url + "/device/sensors?did=205");
    await page.waitForSelector("[data-monitor-card]:not([hidden])");
    assert.equal(await page.locator("[data-monitor-state]").innerText(), "This device is not monitored.");
    await page.click("[data-monitor-enable]");
    await page.waitForSelector("[data-monitor-dlg] [data-review-i]");
    const review = await getJson(page, "/api/device/monitor/preview?did=205");
    const ticked = await page.locator("[data-monitor-dlg] [data-review-i]").evaluateAll((boxes) =>
      boxes.filter((b) => b.checked).map((b) => parseInt(b.getAttribute("data-review-i"), 10)));
    // The proposed ticks: availability sources as proposed, defaults unless not detected.
    const expected = review.sensors.map((c, i) => ((c.is_avail ? c.checked : !c.undetected) ? i : -1)).filter((i) => i >= 0);
    assert.deepEqual(ticked, expected);
    // This server pings 127.0.0.2: the ICMP sources tested "ok" and ticked.
    const icmp = review.sensors.filter((c) => c.method === "icmp");
    assert.ok(icmp.length >= 1);
    for (const c of icmp) assert.deepEqual([c.is_avail, c.probe, c.checked], [true, "ok", true]);
    assert.ok(review.sensors.some((c) => !c.checked), "a source left unticked");
    await s.shot("monitor-review", page);
    await page.click("[data-monitor-confirm]");
    await page.waitForFunction(() => document.querySelector("[data-monitor-state]").textContent === "This device is monitored.");
    assert.deepEqual(await getJson(page, "/api/device/monitor?did=205"), { ok: true, is_monitored: true });
    const avail = review.sensors.filter((c) => c.is_avail && c.checked).map((c) => String(c.pid)).sort();
    const rows = await page.locator("[data-monitored] tr.sensor-row").evaluateAll((rs) => rs.map((r) => r.getAttribute("data-pid")).sort());
    // Exactly the ticked sensors: this device has no type defaults.
    assert.deepEqual(rows, avail);

    await page.click("[data-maint-quick='30']");
    await page.waitForFunction(() => /^Maintenance for 30 min started/.test(document.querySelector("[data-monitor-status]").textContent));
    await s.shot("monitor-on", page);

    await page.click("[data-monitor-disable]");
    await page.waitForFunction(() => document.querySelector("[data-monitor-state]").textContent === "This device is not monitored.");
    assert.deepEqual(await getJson(page, "/api/device/monitor?did=205"), { ok: true, is_monitored: false });
  });
});
