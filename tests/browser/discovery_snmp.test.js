// A discovery run from the console against a real SNMP agent on a host of
// its own: a peer network namespace joined to the test's loopback-only
// namespace by a veth pair (10.93.0.1 here, 10.93.0.9 there; nothing leaves
// the machine), Debian's snmpd there with a random community and its own
// sysName, and a sweep of the peer's /32 with ping and SNMP started through
// the Run discovery dialog with that community. After the run the peer is a
// device named by its sysName in the discovery tree and in the device
// table. (An agent on 127.0.0.1 would not do: every address of the test's
// own namespace is the server's host, which a sweep never makes a device.)
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const crypto = require("node:crypto");
const { spawn, spawnSync, execFileSync, execFile } = require("node:child_process");
const { startConsole, browserTest, closeBrowser, sleep, addLink, removeLink } = require("./harness");

const SYS_NAME = "nv-browser-agent";
const OUR_ADDRESS = "10.93.0.1";
const PEER_ADDRESS = "10.93.0.9";
const community = "nvb" + crypto.randomBytes(6).toString("hex");
let peer = null;
let run = null;

function have(program) {
  return spawnSync("sh", ["-c", `command -v ${program}`]).status === 0;
}

// Resolves true once the child prints the text, false when it ends first
// or after limitMs.
function waitForLine(child, text, limitMs) {
  return new Promise((resolve) => {
    let seen = "";
    const timer = setTimeout(() => resolve(false), limitMs);
    child.stdout.on("data", (chunk) => {
      seen += chunk;
      if (seen.includes(text)) {
        clearTimeout(timer);
        resolve(true);
      }
    });
    child.once("exit", () => {
      clearTimeout(timer);
      resolve(false);
    });
  });
}

function snmpAnswers() {
  return new Promise((resolve) => {
    execFile("snmpget", ["-v2c", "-c", community, "-t", "0.5", "-r", "0", PEER_ADDRESS, ".1.3.6.1.2.1.1.5.0"],
      (err, stdout) => resolve(!err && stdout.includes(SYS_NAME)));
  });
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
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill("SIGTERM");
  if (!(await waitForExit(child, 10000))) {
    child.kill("SIGKILL");
    await waitForExit(child, 10000);
  }
}

// The peer host: a process holding a new network namespace, the veth pair
// into it, and snmpd started there (bounded: it answers a GetRequest from
// here within 30 s). Null when a tool is missing.
async function startPeer() {
  for (const program of ["snmpd", "snmpget", "nsenter", "unshare", "ip"]) if (!have(program)) return null;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "nv-browser-snmpd-"));
  const p = { dir, holder: null, agent: null };
  try {
    p.holder = spawn("unshare", ["-n", "sh", "-c", "echo ready && exec sleep 100000"],
      { stdio: ["ignore", "pipe", "inherit"] });
    if (!(await waitForLine(p.holder, "ready", 30000))) throw new Error("the peer namespace did not start");
    const pid = String(p.holder.pid);
    const there = (command) => execFileSync("nsenter", ["-t", pid, "-n", "sh", "-c", command]);
    there("ip link set lo up");
    await addLink({ name: "nvd0", peer: "nvd1", address: OUR_ADDRESS + "/24", peerPid: p.holder.pid,
      peerAddress: PEER_ADDRESS + "/24" });
    fs.mkdirSync(path.join(dir, "persist"));
    fs.writeFileSync(path.join(dir, "snmpd.conf"),
      `agentaddress udp:${PEER_ADDRESS}:161\nview all included .1\nrocommunity ${community} 10.93.0.0/24 -V all\n` +
      `sysName ${SYS_NAME}\nsysDescr NV browser test agent\nsysLocation browser test\nsysContact nv@test\n`);
    p.agent = spawn("nsenter", ["-t", pid, "-n", "snmpd", "-f", "-C", "-c", path.join(dir, "snmpd.conf"),
      "-Lf", path.join(dir, "snmpd.log")],
      { env: Object.assign({}, process.env, { SNMP_PERSISTENT_DIR: path.join(dir, "persist") }), stdio: "ignore" });
    const end = Date.now() + 30000;
    while (!(await snmpAnswers())) {
      if (p.agent.exitCode !== null) throw new Error("snmpd ended: " + fs.readFileSync(path.join(dir, "snmpd.log"), "utf8"));
      if (Date.now() > end) throw new Error("snmpd did not answer from the peer namespace within 30 s");
      await sleep(100);
    }
    return p;
  } catch (e) {
    await stopPeer(p);
    throw e;
  }
}

async function stopPeer(p) {
  if (!p) return;
  await stopChild(p.agent);
  removeLink("nvd0");
  if (p.holder && p.holder.exitCode === null && p.holder.signalCode === null) {
    p.holder.kill("SIGKILL");
    await waitForExit(p.holder, 10000);
  }
  fs.rmSync(p.dir, { recursive: true, force: true });
}

test.before(async () => {
  peer = await startPeer();
  if (peer) run = await startConsole({ seed: "empty" });
});
test.after(async () => {
  await closeBrowser();
  if (run) await run.stop();
  await stopPeer(peer);
});

function skipWithoutPeer(t) {
  if (peer) return false;
  if (process.env.CI === "true") throw new Error("snmpd, snmpget, nsenter, unshare or ip is not installed");
  t.skip("snmpd, snmpget, nsenter, unshare or ip is not installed");
  return true;
}

test("a sweep of the peer with the agent's community starts and finishes", async (t) => {
  if (skipWithoutPeer(t)) return;
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("senior");
    await page.goto(run.url + "/discovery/tree");
    const before = await page.evaluate(() => fetch("/api/discovery/status").then((r) => r.json()));
    await page.click("[data-run-discovery]");
    const dialog = page.locator('[role="dialog"]');
    await dialog.waitFor();
    await dialog.locator("textarea").fill(PEER_ADDRESS + "/32");
    for (const cb of await dialog.locator('input[type="checkbox"]').all()) await cb.uncheck();
    for (const label of ["Ping sweep", "SNMP identification"]) {
      await dialog.locator("label.nv-check", { hasText: label }).locator("input").check();
    }
    await dialog.locator('label:has-text("SNMP community:") + input').fill(community);
    // The tree page reloads itself once the sweep it started has ended.
    const started = page.waitForResponse((r) => r.url().endsWith("/api/discovery/start"));
    const reloaded = page.waitForNavigation({ timeout: 200000 });
    await dialog.locator('button[type="submit"]').click();
    assert.equal((await (await started).json()).ok, true);
    await reloaded;
    await page.waitForSelector("[data-tree]");
    const done = await page.evaluate(() => fetch("/api/discovery/status").then((r) => r.json()));
    assert.ok(done.runs_completed > before.runs_completed, JSON.stringify(done));
    assert.equal(done.running, false);
    // The community is stored, never shown.
    const options = await page.evaluate(() => fetch("/api/discovery/options").then((r) => r.json()));
    assert.equal(options.has_snmp_community, true);
    assert.deepEqual(options.scopes, [PEER_ADDRESS + "/32"]);
    assert.ok(!JSON.stringify(options).includes(community));
  });
});

test("the agent's device is in the tree and the device table after the sweep", async (t) => {
  if (skipWithoutPeer(t)) return;
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("junior");
    await page.goto(run.url + "/discovery/tree");
    await page.waitForSelector("[data-tree]");
    const row = page.locator("[data-tree] li.node > .row", { has: page.locator(".addr", { hasText: PEER_ADDRESS }) });
    assert.equal(await row.count(), 1, await page.locator("[data-tree]").innerText());
    assert.equal(await row.locator("a.name").innerText(), SYS_NAME);
    assert.equal(await row.locator(".addr").innerText(), PEER_ADDRESS);
    await s.shot("tree-after-snmp-sweep", page);

    await page.goto(run.url + "/devices");
    const device = page.locator("tr.nv-dev", { has: page.locator(".c-ip", { hasText: PEER_ADDRESS }) });
    assert.equal(await device.count(), 1);
    assert.equal(await device.locator("a.nv-devlink").innerText(), SYS_NAME);
    await s.shot("devices-after-snmp-sweep", page);
  });
});
