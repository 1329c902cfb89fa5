// The device page over a live console run: a device on 127.0.0.1 in a
// group, its ping, system uptime (the test's snmpd) and nginx status polled
// every 30 s inside the test's namespace (with a veth of its own, so the
// service is not network-blind). nginx is stopped until its sensor's
// incident opens and its chart shows the missed polls as a red band, then
// started again. The device, its group, the service's own device and an
// unknown id render without a console error or a failed request; rename,
// the availability source, the reach check and acknowledging the nginx
// incident go through the live API; a session ended meanwhile sends the
// next call to the sign-in page. Every wait is for a logged poll cycle or
// a page state, with a bound.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const net = require("node:net");
const crypto = require("node:crypto");
const { spawn, spawnSync, execFileSync } = require("node:child_process");
const { startConsole, browserTest, closeBrowser, sleep, startSnmpAgent, stopSnmpAgent, addLink } = require("./harness");

const DID = 801;
const GROUP = 800;
const community = "nvd" + crypto.randomBytes(6).toString("hex");
let agent = null;
let web = null;
let run = null;

function have(program) {
  return spawnSync("sh", ["-c", `command -v ${program}`]).status === 0;
}

function waitForExit(child, limitMs) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(true);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), limitMs);
    child.once("exit", () => {
      clearTimeout(timer);
      resolve(true);
    });
  });
}

async function stopChild(child) {
  if (!child) return;
  child.kill("SIGTERM");
  if (!(await waitForExit(child, 10000))) {
    child.kill("SIGKILL");
    await waitForExit(child, 10000);
  }
}

// snmpd on 127.0.0.1:161 answering the random community.
async function startAgent() {
  return startSnmpAgent(
    `agentaddress udp:127.0.0.1:161\nview all included .1\nrocommunity ${community} 127.0.0.1 -V all\n` +
    "sysName nv-web-host\n");
}

function portOpen(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: "127.0.0.1", port });
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

// nginx on 127.0.0.1:80 with a page and its status text.
async function startNginx(dir) {
  fs.writeFileSync(path.join(dir, "nginx.conf"),
    `worker_processes 1;\npid ${dir}/nginx.pid;\nerror_log stderr;\nevents { worker_connections 64; }\n` +
    "http {\n access_log off;\n server {\n  listen 127.0.0.1:80;\n  location = / { return 200 'web-host page'; }\n" +
    "  location = /nginx_status { stub_status; }\n }\n}\n");
  const out = fs.openSync(path.join(dir, "nginx.log"), "a");
  const child = spawn("nginx", ["-p", dir, "-c", path.join(dir, "nginx.conf"), "-e", "stderr", "-g", "daemon off;"],
    { stdio: ["ignore", out, out] });
  fs.closeSync(out);
  const end = Date.now() + 30000;
  while (Date.now() < end) {
    if (await portOpen(80)) return child;
    if (child.exitCode !== null) throw new Error("nginx ended: " + fs.readFileSync(path.join(dir, "nginx.log"), "utf8"));
    await sleep(100);
  }
  child.kill("SIGKILL");
  throw new Error("nginx did not listen within 30 s");
}

// The poll cycles norvand has logged so far.
function cycles() {
  return (run.output().match(/\[probe\] poll: \d+ due/g) || []).length;
}

// Resolves with the count once a cycle after the first `after` is logged.
async function nextCycle(after, limitMs = 120000) {
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    const n = cycles();
    if (n > after) return n;
    await sleep(200);
  }
  throw new Error(`no poll cycle after the ${after}th within ${limitMs} ms:\n${run.output().slice(-4000)}`);
}

const webDir = fs.mkdtempSync(path.join(os.tmpdir(), "nv-browser-nginx-"));
const ready = have("snmpd") && have("nginx");

test.before(async () => {
  if (!ready) return;
  // Inside the test's own namespace only; nothing leaves it.
  await addLink({ name: "nvt0", peer: "nvt1", address: "10.254.0.1/24" });
  agent = await startAgent();
  web = await startNginx(webDir);
  process.env.NV_BROWSER_SNMP_COMMUNITY = community;
  run = await startConsole({ seed: "devicelive" });
});
test.after(async () => {
  await closeBrowser();
  if (run) await run.stop();
  await stopChild(web);
  await stopSnmpAgent(agent);
  fs.rmSync(webDir, { recursive: true, force: true });
});

async function openDevice(page, did = DID, extra = "") {
  await page.goto(`${run.url}/device?did=${did}${extra}`);
}

// The row of the sensor with the name on the open device page.
function sensorRow(page, name) {
  return page.locator("li.dd-srow", { has: page.locator(`a:text-is("${name}")`) });
}

test("nginx stopped opens its incident, acknowledged on the page; started again its chart shows the red band",
  async (t) => {
    if (!ready) return t.skip("no snmpd or nginx");
    await browserTest(t, run, async (s) => {
      const page = await s.signIn("mid");
      let n = await nextCycle(0);
      n = await nextCycle(n);
      await openDevice(page);
      assert.equal(await page.title(), "web-host — Norvane");
      assert.equal(await page.locator(".dd-ch h2").first().innerText(), "Sensors — 3");
      for (const name of ["HTTP status code", "Ping round-trip (avg)", "System uptime"])
        assert.equal(await sensorRow(page, name).count(), 1, name);
      assert.equal(await page.locator(".dd-title .dd-chip").first().innerText(), "UP");
      assert.equal(await page.locator("[data-dd-ack]").count(), 0, "no incident while nginx answers");
      assert.match(await page.locator(".dd-crumb").innerText(), /Devices\s*›\s*Web <farm>\s*›\s*web-host/);
      await s.shot("live-up", page);

      await stopChild(web);
      web = null;
      for (let i = 0; i < 6 && (await page.locator("[data-dd-ack]").count()) === 0; i++) {
        n = await nextCycle(n);
        await openDevice(page);
      }
      assert.equal(await page.locator("[data-dd-ack]").count(), 1, "no incident while nginx is stopped");
      assert.equal(await page.locator(".dd-title .dd-chip").first().innerText(), "DEGRADED");
      assert.match(await page.locator("section.dd-banner").innerText(), /Sensor failing — HTTP status code/);
      assert.match(await page.locator('section[aria-label="Device events"]').innerText(),
        /ERROR — HTTP status code: collection failed: Refused: 127\.0\.0\.1 \(TCP port 80\) refused the connection; nothing listens on that port/);
      await s.shot("live-nginx-stopped", page);

      // Acknowledged through the live ticket API; the page reloads.
      const aid = await page.locator("[data-dd-ack]").getAttribute("data-dd-ack");
      const [ack] = await Promise.all([
        page.waitForResponse((r) => r.url().includes("/api/ticket/ack")),
        page.waitForEvent("load"),
        page.locator("[data-dd-ack]").click(),
      ]);
      assert.equal(ack.status(), 200);
      const ticket = await page.evaluate(async (id) => (await fetch(`/ticket?aid=${id}`)).text(), aid);
      assert.match(ticket, /Acknowledged/);

      web = await startNginx(webDir);
      const http = sensorRow(page, "HTTP status code");
      const band = http.locator('svg rect[fill="url(#ddgap)"] title');
      const label = http.locator("svg[role=img]");
      const insideGap = /^HTTP status code history over the last 24 hours, currently ok, .*1 gap with no response inside the range/;
      // On a loaded machine a page drawn late after its cycle still shows an open tail: wait for the gap to close.
      for (let i = 0; i < 10; i++) {
        n = await nextCycle(n);
        await openDevice(page);
        if ((await band.count()) > 0 && (await page.locator(".dd-title .dd-chip").first().innerText()) === "UP" &&
          insideGap.test((await label.getAttribute("aria-label")) || "")) break;
      }
      assert.equal(await page.locator(".dd-title .dd-chip").first().innerText(), "UP");
      assert.equal(await band.count(), 1);
      assert.match(await band.textContent(), /^No response \d\d:\d\d:\d\d–\d\d:\d\d:\d\d \(\d+ s\)$/);
      assert.match(await label.getAttribute("aria-label"), insideGap);
      assert.equal(await sensorRow(page, "System uptime").locator('svg rect[fill="url(#ddgap)"]').count(), 0);
      await s.shot("live-nginx-started", page);
      await page.locator(".dd-range a", { hasText: "7 d" }).click();
      await page.waitForSelector('.dd-range a[aria-current="true"]:has-text("7 d")');
      await s.shot("live-7d", page);
    });
  });

test("the group, the service's own device and an unknown id render", async (t) => {
  if (!ready) return t.skip("no snmpd or nginx");
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("senior");
    await openDevice(page, GROUP);
    assert.equal(await page.locator("h1[data-dd-name]").innerText(), "Web <farm>");
    assert.match(await page.locator('[aria-label="Identity"]').innerText(), /Type\s*group/);
    assert.equal(await page.locator("[data-reach-check]").count(), 0);
    await s.shot("live-group", page);
    // The service's own device, as the run's log names it.
    const own = /'Norvane server' device (?:created|present) \(did (\d+)\)/.exec(run.output());
    assert.ok(own, "no device of the service's own in the log");
    await openDevice(page, own[1]);
    assert.equal(await page.locator(".dd-nameowner").innerText(), "Norvane maintains this device's name.");
    assert.equal(await page.locator("[data-dd-rename]").count(), 0);
    await s.shot("live-own-device", page);
    await openDevice(page, 987654);
    assert.equal(await page.locator("h1").innerText(), "Device not found");
    await s.shot("live-not-found", page);
  });
});

test("rename, the availability source and the reach check go through the live API", async (t) => {
  if (!ready) return t.skip("no snmpd or nginx");
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("mid");
    await openDevice(page);
    const status = page.locator("[data-dd-rename-status]");
    const input = page.locator("#dd-rename-in");
    await page.locator("[data-dd-rename]").click();
    assert.equal(await input.inputValue(), "web-host");
    await page.keyboard.press("Escape");
    assert.equal(await page.locator("[data-dd-renameform]").isHidden(), true);
    await page.locator("[data-dd-rename]").click();
    await input.fill("  ");
    await input.press("Enter");
    assert.equal(await status.innerText(), "Enter a name for this device.");
    await input.fill("web-host");
    await input.press("Enter");
    assert.equal(await status.innerText(), "That is already the name.");
    await page.locator("[data-dd-rename]").click();
    await input.fill("web <host> 2");
    await Promise.all([page.waitForEvent("load"), input.press("Enter")]);
    assert.equal(await page.locator("h1[data-dd-name]").innerText(), "web <host> 2");
    assert.equal(await page.title(), "web <host> 2 — Norvane");

    // The same browser signed in as a junior meanwhile: the API refuses.
    s.expectStatus("/api/device/rename", 403);
    await page.locator("[data-dd-rename]").click();
    await input.fill("web-host");
    const other = await page.context().newPage();
    s.watch(other);
    await other.goto(run.url + "/login");
    await other.fill("#login-username", run.accounts.junior.user);
    await other.fill("#login-password", run.accounts.junior.password);
    await Promise.all([other.waitForURL(run.url + "/", { timeout: 30000 }), other.click("#login-submit")]);
    await other.close();
    const [refused] = await Promise.all([
      page.waitForResponse((r) => r.url().includes("/api/device/rename")),
      input.press("Enter"),
    ]);
    assert.equal(refused.status(), 403);
    await page.waitForFunction(() => /permission/.test(document.querySelector("[data-dd-rename-status]").textContent));
    assert.equal(await status.innerText(),
      "You do not have permission to rename devices. It needs the 'mid' tier or higher -- ask an administrator.");
    await s.shot("live-rename-junior", page);

    // Back as mid: the name is set again, then the availability source.
    const mid = await s.signIn("mid");
    await openDevice(mid);
    await mid.locator("[data-dd-rename]").click();
    await mid.locator("#dd-rename-in").fill("web-host");
    await Promise.all([mid.waitForEvent("load"), mid.locator("#dd-rename-in").press("Enter")]);
    assert.equal(await mid.locator("h1[data-dd-name]").innerText(), "web-host");

    await mid.locator('[data-avs-mode="chosen"]').check();
    assert.equal(await mid.locator("[data-avs-status]").innerText(), "Pick the sensors that decide Down.");
    const pick = mid.locator("[data-avs-pick]").first();
    const picked = await pick.getAttribute("data-dpid");
    await Promise.all([mid.waitForEvent("load"), pick.check()]);
    assert.match(mid.url(), /#dd-avs$/);
    assert.equal(await mid.evaluate(() => document.activeElement && document.activeElement.id), "dd-avs");
    assert.equal(await mid.locator('[data-avs-mode="chosen"]').isChecked(), true);
    assert.equal(await mid.locator(`[data-avs-pick][data-dpid="${picked}"]`).isChecked(), true);
    await s.shot("live-avs-chosen", mid);
    await Promise.all([mid.waitForEvent("load"), mid.locator('[data-avs-mode="auto"]').check()]);
    assert.equal(await mid.locator('[data-avs-mode="auto"]').isChecked(), true);
    assert.equal(await mid.locator("[data-avs-pick]:checked").count(), 0);

    // The reach check replaces the lines with the server's answer.
    const lines = mid.locator("[data-reach-lines]");
    const before = await lines.innerText();
    await mid.locator("[data-reach-check]").click();
    await mid.waitForFunction(() => {
      const el = document.querySelector("[data-reach-status]");
      return el && el.textContent && el.textContent !== "Checking reach from this server\u2026";
    }, null, { timeout: 60000 });
    assert.match(await mid.locator("[data-reach-status]").innerText(), /^Reached from this server/);
    assert.equal(await lines.locator("[data-reach-pbid]").count() >= 1, true, before);
    assert.match(await lines.innerText(), /This server: reached/);
    await s.shot("live-reach", mid);
  });
});

test("a session ended meanwhile sends the next call to the sign-in page", async (t) => {
  if (!ready) return t.skip("no snmpd or nginx");
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("mid");
    s.expectStatus("/api/device/reach", 401);
    await openDevice(page);
    await page.context().clearCookies();
    await Promise.all([page.waitForURL(/\/login/, { timeout: 30000 }), page.locator("[data-reach-check]").click()]);
  });
});
