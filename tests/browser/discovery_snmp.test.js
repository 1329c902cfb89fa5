// A discovery run from the console against a real SNMP agent: snmpd on
// 127.0.0.1:161 inside the test's loopback-only namespace (random
// community, its own sysName), a sweep of 127.0.0.1/32 with ping and SNMP
// started through the Run discovery dialog with that community, and the
// agent's device in the tree afterwards. The tree check waits for the
// discovery engine to turn SNMP answers into devices; until then it is
// reported as to do.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const crypto = require("node:crypto");
const { spawn, spawnSync } = require("node:child_process");
const { startConsole, browserTest, closeBrowser, sleep } = require("./harness");

const SYS_NAME = "nv-browser-agent";
let agent = null;
let run = null;
const community = "nvb" + crypto.randomBytes(6).toString("hex");

async function startAgent() {
  if (spawnSync("sh", ["-c", "command -v snmpd"]).status !== 0) return null;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "nv-browser-snmpd-"));
  fs.mkdirSync(path.join(dir, "persist"));
  fs.writeFileSync(path.join(dir, "snmpd.conf"),
    `agentaddress udp:127.0.0.1:161\nview all included .1\nrocommunity ${community} 127.0.0.1 -V all\n` +
    `sysName ${SYS_NAME}\nsysLocation browser test\nsysContact nv@test\n`);
  const log = path.join(dir, "snmpd.log");
  const child = spawn("snmpd", ["-f", "-C", "-c", path.join(dir, "snmpd.conf"), "-Lf", log],
    { env: Object.assign({}, process.env, { SNMP_PERSISTENT_DIR: path.join(dir, "persist") }), stdio: "ignore" });
  const end = Date.now() + 30000;
  while (Date.now() < end) {
    const text = fs.existsSync(log) ? fs.readFileSync(log, "utf8") : "";
    if (/NET-SNMP version/.test(text)) return { child, dir };
    if (child.exitCode !== null) throw new Error("snmpd ended: " + text);
    await sleep(100);
  }
  child.kill("SIGKILL");
  throw new Error("snmpd did not start within 30 s");
}

test.before(async () => {
  agent = await startAgent();
  run = await startConsole({ seed: "empty" });
});
test.after(async () => {
  await closeBrowser();
  if (run) await run.stop();
  if (agent) {
    const exited = new Promise((resolve) => agent.child.once("exit", resolve));
    agent.child.kill("SIGTERM");
    const timer = setTimeout(() => agent.child.kill("SIGKILL"), 10000);
    await exited;
    clearTimeout(timer);
    fs.rmSync(agent.dir, { recursive: true, force: true });
  }
});

test("a sweep with the agent's community starts and finishes", async (t) => {
  if (!agent) {
    if (process.env.CI === "true") throw new Error("snmpd is not installed");
    t.skip("snmpd is not installed");
    return;
  }
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("senior");
    await page.goto(run.url + "/discovery/tree");
    const before = await page.evaluate(() => fetch("/api/discovery/status").then((r) => r.json()));
    await page.click("[data-run-discovery]");
    const dialog = page.locator('[role="dialog"]');
    await dialog.waitFor();
    await dialog.locator("textarea").fill("127.0.0.1/32");
    for (const cb of await dialog.locator('input[type="checkbox"]').all()) await cb.uncheck();
    for (const label of ["Ping sweep", "SNMP identification"]) {
      await dialog.locator("label.nv-check", { hasText: label }).locator("input").check();
    }
    await dialog.locator('label:has-text("SNMP community:") + input').fill(community);
    await dialog.locator('button[type="submit"]').click();
    await dialog.waitFor({ state: "detached" });
    const done = await page.evaluate((runsBefore) => new Promise((resolve, reject) => {
      const end = Date.now() + 180000;
      (function poll() {
        fetch("/api/discovery/status").then((r) => r.json()).then((st) => {
          if (st.runs_completed > runsBefore) resolve(st);
          else if (Date.now() > end) reject(new Error("the sweep did not finish"));
          else setTimeout(poll, 500);
        }, reject);
      })();
    }), before.runs_completed);
    assert.equal(done.running, false);
    // The community is stored, never shown.
    const options = await page.evaluate(() => fetch("/api/discovery/options").then((r) => r.json()));
    assert.equal(options.has_snmp_community, true);
    assert.ok(!JSON.stringify(options).includes(community));
    await page.reload();
    await s.shot("after-snmp-sweep", page);
  });
});

test("the agent's device is in the tree after the sweep", { todo: "the discovery engine does not create devices from its findings yet" }, async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("junior");
    await page.goto(run.url + "/discovery/tree");
    assert.equal(await page.locator("[data-tree] a.name", { hasText: SYS_NAME }).count(), 1);
  });
});
