// The device tools of the sensors tab against a real SNMP agent: snmpd on
// 127.0.0.1:161 inside the test's loopback-only namespace with a random
// community, a random community scoped to the system group and two SNMPv3
// users (MD5+DES, SHA+AES). A senior tests and saves the SNMP credential
// (a v3 user, blank passphrases kept), uploads a MIB through its dialog,
// walks the interfaces subtree and sees "ifOperStatus" "up(1)", scans the
// interfaces and applies a selection; a junior is never shown a community.
// Screenshots of each dialog are kept.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const crypto = require("node:crypto");
const { spawn, spawnSync } = require("node:child_process");
const { startConsole, browserTest, closeBrowser, sleep } = require("./harness");

const community = "nvb" + crypto.randomBytes(6).toString("hex");
const sysCommunity = "nvs" + crypto.randomBytes(6).toString("hex");
const pass = "nvp" + crypto.randomBytes(8).toString("hex");
let agent = null;
let run = null;

const kMib = [
  "NV-TOOLS-IF-MIB DEFINITIONS ::= BEGIN",
  "IMPORTS mib-2, OBJECT-TYPE FROM SNMPv2-SMI;",
  "nvInterfaces OBJECT IDENTIFIER ::= { mib-2 2 }",
  "nvIfTable OBJECT IDENTIFIER ::= { nvInterfaces 2 }",
  "nvIfEntry OBJECT IDENTIFIER ::= { nvIfTable 1 }",
  "ifOperStatus OBJECT-TYPE",
  "    SYNTAX INTEGER { up(1), down(2), testing(3) }",
  "    MAX-ACCESS read-only",
  "    STATUS current",
  "    DESCRIPTION \"The current operational state of the interface.\"",
  "    ::= { nvIfEntry 8 }",
  "END", ""].join("\n");

async function startAgent() {
  if (spawnSync("sh", ["-c", "command -v snmpd"]).status !== 0) return null;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "nv-browser-snmpd-"));
  fs.mkdirSync(path.join(dir, "persist"));
  fs.writeFileSync(path.join(dir, "snmpd.conf"),
    "agentaddress udp:127.0.0.1:161\nview all included .1\nview systemonly included .1.3.6.1.2.1.1\n" +
    `rocommunity ${community} 127.0.0.1 -V all\nrocommunity ${sysCommunity} 127.0.0.1 -V systemonly\n` +
    `createUser nvb3 SHA "${pass}" AES "${pass}"\nrouser nvb3 priv -V all\n` +
    `createUser nvb5 MD5 "${pass}" DES "${pass}"\nrouser nvb5 priv -V all\nsysName nv-sensor-agent\n`);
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
  process.env.NV_BROWSER_SNMP_COMMUNITY = community;
  process.env.NV_BROWSER_SNMP_PASS = pass;
  run = await startConsole({ seed: "sensortests" });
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

async function resultOf(dlg, notText) {
  const line = dlg.locator("[data-tool-result]");
  await line.filter({ hasNotText: notText }).waitFor({ timeout: 30000 });
  return { text: await line.textContent(), cls: await line.getAttribute("class") };
}

test("the SNMP credential dialog tests and saves; a v3 user keeps its stored passphrases", async (t) => {
  if (!agent) return t.skip("no snmpd");
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("senior");
    await page.goto(run.url + "/device/sensors?did=201");
    await page.click("[data-cred-open=snmp]");
    const dlg = page.locator("[data-cred-dlg=snmp]");
    await dlg.waitFor({ state: "visible" });
    await page.waitForFunction(() => document.querySelector("[data-snmp-effective]").textContent !== "");
    assert.equal(await page.inputValue("[data-snmp-community]"), community);
    assert.equal(await dlg.locator("[data-snmp-effective]").textContent(), "In use: this device's own credential.");
    await page.click("[data-snmp-test]");
    let r = await resultOf(dlg, "Testing");
    assert.match(r.text, /^ok: SNMP OK: the system group and the interface table are both readable/);
    assert.match(r.cls, /tr-ok/);
    await s.shot("snmp-ok", page);
    await page.fill("[data-snmp-community]", sysCommunity);
    await page.click("[data-snmp-test]");
    r = await resultOf(dlg, "Testing");
    assert.match(r.text, /^restricted: Answers the system group but returns no interface table/);
    assert.match(r.cls, /tr-warn/);
    await s.shot("snmp-restricted", page);
    // A v3 user, saved with its passphrases, then tested with them blank.
    await page.selectOption("[data-snmp-version]", "v3");
    await page.fill("[data-snmp-user]", "nvb5");
    await page.selectOption("[data-snmp-auth]", "md5");
    await page.selectOption("[data-snmp-priv]", "des");
    await page.fill("[data-snmp-authpass]", pass);
    await page.fill("[data-snmp-privpass]", pass);
    await page.click("[data-snmp-save]");
    r = await resultOf(dlg, "Saving");
    assert.equal(r.text, "Saved.");
    await page.click("[data-cred-dlg=snmp] [data-dlg-close]");
    await page.click("[data-cred-open=snmp]");
    await page.waitForFunction(() => /nvb5/.test(document.querySelector("[data-snmp-effective]").textContent));
    assert.equal(await page.inputValue("[data-snmp-authpass]"), "");
    assert.match(await page.getAttribute("[data-snmp-authpass]", "placeholder"), /stored/);
    await page.click("[data-snmp-test]");
    r = await resultOf(dlg, "Testing");
    assert.match(r.text, /^ok: SNMPv3 OK: authenticated/);
    await s.shot("snmp-v3-saved", page);
    const html = await page.content();
    assert.ok(!html.includes(pass), "a passphrase in the page");
    // A junior sees no community.
    const junior = await s.signIn("junior");
    const answer = await junior.evaluate(async () =>
      (await fetch("/api/device/snmp?did=202", { credentials: "same-origin" })).text());
    assert.ok(!answer.includes("wrong-" + community), answer);
    assert.match(answer, /"community":"","has_community":true/);
  });
});

test("a MIB uploaded through its dialog names the walk; interfaces are scanned, chosen and applied", async (t) => {
  if (!agent) return t.skip("no snmpd");
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("senior");
    await page.goto(run.url + "/device/sensors?did=201");
    await page.click("[data-mib-open]");
    const mib = page.locator("[data-mib-dlg]");
    await mib.waitFor({ state: "visible" });
    const file = path.join(os.tmpdir(), "NV-TOOLS-IF-MIB.txt");
    fs.writeFileSync(file, kMib);
    await page.setInputFiles("[data-mib-files]", file);
    await page.click("[data-mib-upload]");
    const up = await resultOf(mib, "Uploading");
    assert.match(up.text, /^Stored 1 file \(NV-TOOLS-IF-MIB\)/);
    await page.locator("[data-mib-list] li", { hasText: "NV-TOOLS-IF-MIB" }).waitFor({ timeout: 10000 });
    await s.shot("mib-uploaded", page);
    await page.click("[data-mib-dlg] [data-dlg-close]");

    await page.click("[data-walk-open]");
    const walk = page.locator("[data-walk-dlg]");
    await page.fill("[data-walk-root]", "1.3.6.1.2.1.2");
    await page.click("[data-walk-run]");
    const w = await resultOf(walk, "Walking");
    assert.match(w.text, /rows? — with this device's own SNMP credential\.$/);
    const row = walk.locator("[data-walk-rows] tr", { hasText: "ifOperStatus" }).first();
    await row.waitFor();
    const cells = await row.locator("td").allTextContents();
    assert.equal(cells[0], "ifOperStatus");
    assert.equal(cells[2], "up(1)");
    await s.shot("walk-named", page);
    await page.click("[data-walk-dlg] [data-dlg-close]");

    await page.click("[data-if-open]");
    const ifs = page.locator("[data-if-dlg]");
    const scan = await resultOf(ifs, "Scanning");
    assert.match(scan.text, /^\d+ interfaces? — with /);
    await ifs.locator("[data-if-pick]").first().check();
    await page.click("[data-if-apply]");
    const applied = await resultOf(ifs, "interfaces —");
    assert.match(applied.text, /^Applied to \d+ sensors? for 1 interface, with (64|32)-bit counters\.$/);
    await s.shot("interfaces-applied", page);
    await page.click("[data-if-scan]");
    await ifs.locator("[data-if-pick]:checked").first().waitFor({ timeout: 10000 });
  });
});
