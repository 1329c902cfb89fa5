// The device tools of the sensors tab against a real SNMP agent: snmpd on
// 127.0.0.1:161 inside the test's loopback-only namespace with a random
// community, a random community scoped to the system group and two SNMPv3
// users (MD5+DES, SHA+AES). A senior tests and saves the SNMP credential
// (a v3 user, blank passphrases kept), uploads a MIB through its dialog,
// walks the interfaces subtree and sees "ifOperStatus" "up(1)", scans the
// interfaces and applies a selection; a junior is never shown a community.
// Every other kind's dialog saves, reads back masked, clears and (wmi, ssh,
// sql) tests: SSH against Debian's sshd started in the namespace on
// 127.0.0.1:22 (a throwaway host key, a bind-mounted passwd/shadow with one
// test user), SQL against a MariaDB server of the test's on 127.0.0.1:3306.
// Screenshots of each dialog are kept.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const crypto = require("node:crypto");
const net = require("node:net");
const { spawn, spawnSync } = require("node:child_process");
const { startConsole, browserTest, closeBrowser, sleep, startSnmpAgent, stopSnmpAgent } = require("./harness");

const community = "nvb" + crypto.randomBytes(6).toString("hex");
const sysCommunity = "nvs" + crypto.randomBytes(6).toString("hex");
const pass = "nvp" + crypto.randomBytes(8).toString("hex");
const sshPass = "nvs" + crypto.randomBytes(8).toString("hex");
let agent = null;
let run = null;
let sshd = null;
let mariadb = null;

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
  return startSnmpAgent(
    "agentaddress udp:127.0.0.1:161\nview all included .1\nview systemonly included .1.3.6.1.2.1.1\n" +
    `rocommunity ${community} 127.0.0.1 -V all\nrocommunity ${sysCommunity} 127.0.0.1 -V systemonly\n` +
    `createUser nvb3 SHA "${pass}" AES "${pass}"\nrouser nvb3 priv -V all\n` +
    `createUser nvb5 MD5 "${pass}" DES "${pass}"\nrouser nvb5 priv -V all\nsysName nv-sensor-agent\n`);
}

async function waitForPort(port, limitMs) {
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    const up = await new Promise((resolve) => {
      const c = net.connect(port, "127.0.0.1", () => { c.destroy(); resolve(true); });
      c.once("error", () => resolve(false));
    });
    if (up) return true;
    await sleep(100);
  }
  return false;
}

// sshd on 127.0.0.1:22 in a mount namespace of its own; null without sshd.
async function startSshd() {
  if (!fs.existsSync("/usr/sbin/sshd")) return null;
  const d = fs.mkdtempSync(path.join(os.tmpdir(), "nv-browser-sshd-"));
  const setup = spawnSync("sh", ["-c",
    "set -e; d=\"$1\"; ssh-keygen -q -t ed25519 -N '' -f \"$d/hostkey\"; cp /etc/passwd \"$d/passwd\"; " +
    "cp /etc/shadow \"$d/shadow\"; echo 'nvsshtest:x:4242:4242::/tmp:/bin/sh' >> \"$d/passwd\"; " +
    "echo \"nvsshtest:$(openssl passwd -6 \"$2\"):19000:0:99999:7:::\" >> \"$d/shadow\"; " +
    "printf 'Port 22\\nListenAddress 127.0.0.1\\nHostKey %s/hostkey\\nUsePAM no\\nPasswordAuthentication yes\\n" +
    "KbdInteractiveAuthentication no\\nPermitRootLogin no\\nStrictModes no\\nPidFile %s/sshd.pid\\n' \"$d\" \"$d\" > \"$d/sshd_config\"",
    "sh", d, sshPass], { stdio: "inherit" });
  if (setup.status !== 0) throw new Error("the sshd set-up failed");
  const child = spawn("unshare", ["-m", "--propagation", "private", "sh", "-c",
    "mount -t tmpfs tmpfs /run && mkdir -p /run/sshd && mount --bind \"$1/passwd\" /etc/passwd && " +
    "mount --bind \"$1/shadow\" /etc/shadow && exec /usr/sbin/sshd -D -f \"$1/sshd_config\" -E \"$1/sshd.log\"",
    "sh", d], { stdio: "ignore" });
  if (!(await waitForPort(22, 20000))) {
    child.kill("SIGKILL");
    throw new Error("sshd did not listen on 127.0.0.1:22 within 20 s");
  }
  return { child, dir: d };
}

// A MariaDB server of the test's on 127.0.0.1:3306 (the port the SQL test
// logs in on), made by the storage tests' script; null without mariadbd.
function startMariadb() {
  if (spawnSync("sh", ["-c", "command -v mariadbd && command -v mariadb-install-db"]).status !== 0) return null;
  const script = path.join(__dirname, "..", "..", "scripts", "services.d", "mariadb.sh");
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "nv-browser-mariadb-"));
  const started = spawnSync("bash", [script, "instance-start", dir], { encoding: "utf8", timeout: 180000 });
  const [port, user, password] = (started.stdout || "").trim().split(/\s+/);
  if (started.status !== 0 || !password) throw new Error("no MariaDB server: " + started.stderr);
  // Again on 3306.
  spawnSync("bash", [script, "instance-down", dir], { timeout: 60000 });
  const again = spawnSync("bash", [script, "instance-up", dir, "3306"], { encoding: "utf8", timeout: 120000 });
  if (again.status !== 0) throw new Error("the MariaDB server did not start on 3306 (was " + port + "): " + again.stderr);
  return { dir, user, password, script };
}

async function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once("exit", resolve));
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), 10000);
  await exited;
  clearTimeout(timer);
}

test.before(async () => {
  sshd = await startSshd();
  mariadb = startMariadb();
  agent = await startAgent();
  process.env.NV_BROWSER_SNMP_COMMUNITY = community;
  process.env.NV_BROWSER_SNMP_PASS = pass;
  run = await startConsole({ seed: "sensortests" });
});
test.after(async () => {
  await closeBrowser();
  if (run) await run.stop();
  if (sshd) {
    await stopChild(sshd.child);
    fs.rmSync(sshd.dir, { recursive: true, force: true });
  }
  if (mariadb) spawnSync("bash", [mariadb.script, "instance-remove", mariadb.dir], { timeout: 60000 });
  await stopSnmpAgent(agent);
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
    // the scan's line ("1 interface — with …" or "N interfaces — with …")
    // stays until the apply answers
    const applied = await resultOf(ifs, "— with ");
    assert.match(applied.text, /^Applied to \d+ sensors? for 1 interface, with (64|32)-bit counters\.$/);
    await s.shot("interfaces-applied", page);
    await page.click("[data-if-scan]");
    await ifs.locator("[data-if-pick]:checked").first().waitFor({ timeout: 10000 });
  });
});

// The dialog of one kind on device 203, opened from the device tools, once
// its answer has filled it.
async function openKind(page, kind) {
  await page.click(`[data-cred-open=${kind}]`);
  const dlg = page.locator(`[data-cred-dlg=${kind}]`);
  await dlg.waitFor({ state: "visible" });
  await dlg.locator("[data-cred-editor][data-cred-loaded]").waitFor({ timeout: 30000 });
  return dlg;
}
async function closeKind(page, kind) {
  await page.click(`[data-cred-dlg=${kind}] [data-dlg-close]`);
  await page.locator(`[data-cred-dlg=${kind}]`).waitFor({ state: "hidden" });
}
function field(dlg, name) { return dlg.locator(`[data-cred-field=${name}]`); }

test("every credential kind's dialog saves, reads back masked, clears and tests", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("senior");
    await page.goto(run.url + "/device/sensors?did=203");
    if (agent) {
      // The seeded SNMPv3 user (its protocols stored as "SHA" and "AES")
      // reads back as such, tests with its stored passphrases and clears.
      const dlg = await openKind(page, "snmp");
      assert.equal(await field(dlg, "version").inputValue(), "v3");
      assert.equal(await field(dlg, "v3_auth").inputValue(), "sha");
      assert.equal(await field(dlg, "v3_priv").inputValue(), "aes");
      await dlg.locator("[data-snmp-test]").click();
      let r = await resultOf(dlg, "Testing");
      assert.match(r.text, /^ok: SNMPv3 OK: authenticated/);
      await dlg.locator("[data-cred-clear]").click();
      r = await resultOf(dlg, "Clearing");
      assert.equal(r.text, "Saved: the device inherits the global default.");
      await page.waitForFunction(() => /^No SNMP /.test(document.querySelector("[data-cred-dlg=snmp] [data-cred-effective]").textContent));
      assert.equal(await field(dlg, "version").inputValue(), "global");
      await s.shot("snmp-cleared", page);
      await closeKind(page, "snmp");
    }
    const secret = "nvk" + crypto.randomBytes(8).toString("hex");
    const kinds = [
      { kind: "wmi", user: "CORP\\nvwatch", password: secret, verdict: /^no_response: / },
      { kind: "ssh", user: "nvsshtest", password: sshd ? sshPass : secret,
        verdict: sshd ? /^ok: authenticated \(127\.0\.0\.1\)$/ : /^no_response: port 22 unreachable/,
        wrong: sshd ? /^auth_failed: server refused the login/ : null },
      { kind: "sql", user: mariadb ? mariadb.user : "nvsql", password: mariadb ? mariadb.password : secret,
        verdict: mariadb ? /^ok: MySQL\/MariaDB accepted the connection \(127\.0\.0\.1\)$/ : /^no_response: connection failed/,
        wrong: mariadb ? /^no_response: connection failed/ : null },
      { kind: "vmware", user: "administrator@vsphere.local", password: secret },
      { kind: "aws", key: "AKIANVTEST", secret, meta: { region: "eu-west-1" } },
      { kind: "azure", key: "nv-client-id", secret,
        meta: { tenant: "nv-tenant", subscription: "nv-sub", auth_host: "login.test.example", auth_port: "8443" },
        endpoint: true },
      { kind: "gcp", key: "nv@project.iam.gserviceaccount.com", secret, meta: { project: "nv-project" } },
      { kind: "ipmi", key: "ADMIN", secret, meta: {} },
      { kind: "http", key: "nv-api", secret,
        meta: { kind: "oauth2", token_url: "https://127.0.0.1:1/token", grant: "password", client_id: "nv-app", username: "nv-user" },
        metaSecret: { password: "nvh" + crypto.randomBytes(6).toString("hex") } },
    ];
    for (const c of kinds) {
      let dlg = await openKind(page, c.kind);
      assert.equal(await dlg.locator("[data-cred-effective]").textContent(), "No " + await page.evaluate((k) => NV.credEditor.kinds[k].label, c.kind) +
        " credential applies to this device.", c.kind);
      if (c.user !== undefined) {
        await field(dlg, "user").fill(c.user);
        await field(dlg, "password").fill(c.password);
      } else {
        await field(dlg, "key").fill(c.key);
        await field(dlg, "secret").fill(c.secret);
        for (const [name, value] of Object.entries(c.meta)) {
          const f = field(dlg, name);
          if ((await f.evaluate((e) => e.tagName)) === "SELECT") await f.selectOption(value); else await f.fill(value);
        }
        for (const [name, value] of Object.entries(c.metaSecret || {})) await field(dlg, name).fill(value);
      }
      if (c.endpoint) {
        /* The endpoint members sit under their own heading. */
        assert.equal(await dlg.locator("[data-cred-group=endpoint]").textContent(), "Endpoint (leave empty for the provider's)");
        assert.equal(await field(dlg, "host").getAttribute("placeholder"), "management.azure.com");
        await s.shot("cred-" + c.kind + "-endpoint", page);
      }
      await dlg.locator("[data-cred-save]").click();
      let r = await resultOf(dlg, "Saving");
      assert.equal(r.text, "Saved.", c.kind);
      await closeKind(page, c.kind);
      // Read back: the name as stored, the secret only as "stored".
      dlg = await openKind(page, c.kind);
      const secretField = field(dlg, c.user !== undefined ? "password" : "secret");
      assert.equal(await secretField.inputValue(), "", c.kind);
      assert.match(await secretField.getAttribute("placeholder"), /stored/, c.kind);
      assert.equal(await field(dlg, c.user !== undefined ? "user" : "key").inputValue(), c.user !== undefined ? c.user : c.key);
      for (const [name, value] of Object.entries(c.meta || {})) assert.equal(await field(dlg, name).inputValue(), value, c.kind + " " + name);
      for (const name of Object.keys(c.metaSecret || {})) assert.equal(await field(dlg, name).inputValue(), "", c.kind + " " + name);
      assert.match(await dlg.locator("[data-cred-effective]").textContent(), /^In use: this device's own credential \(/, c.kind);
      const html = await page.content();
      assert.ok(!html.includes(c.password || c.secret), c.kind + ": a secret in the page");
      for (const v of Object.values(c.metaSecret || {})) assert.ok(!html.includes(v), c.kind + ": a meta secret in the page");
      const answer = await page.evaluate(async (k) => (await fetch("/api/device/" + k + "?did=203", { credentials: "same-origin" })).text(), c.kind);
      assert.ok(!answer.includes(c.password || c.secret), answer);
      for (const v of Object.values(c.metaSecret || {})) assert.ok(!answer.includes(v), answer);
      if (c.kind === "vmware" || c.kind === "wmi") {
        /* The vCenter's or the WinRM listener's certificate is checked until the box is cleared. */
        const box = field(dlg, "tls_verify");
        assert.equal(await box.isChecked(), true);
        await box.uncheck();
        await s.shot("cred-" + c.kind + "-unchecked", page);
        await dlg.locator("[data-cred-save]").click();
        assert.equal((await resultOf(dlg, "Saving")).text, "Saved.");
        await closeKind(page, c.kind);
        dlg = await openKind(page, c.kind);
        assert.equal(await field(dlg, "tls_verify").isChecked(), false);
        assert.equal(await field(dlg, "user").inputValue(), c.user, "the stored password and user stay");
      }
      if (c.verdict) {
        // Tested with the stored password (the field left blank).
        await dlg.locator("[data-cred-test]").click();
        r = await resultOf(dlg, "Testing");
        assert.match(r.text, c.verdict, c.kind);
        await s.shot(c.kind + "-tested", page);
        if (c.wrong) {
          await field(dlg, "password").fill("wrong-" + c.password);
          await dlg.locator("[data-cred-test]").click();
          r = await resultOf(dlg, "Testing");
          assert.match(r.text, c.wrong, c.kind);
          assert.match(r.cls, /tr-err/);
        }
      } else {
        assert.equal(await dlg.locator("[data-cred-test]").count(), 0, c.kind + " has no test");
        await s.shot(c.kind + "-saved", page);
      }
      await dlg.locator("[data-cred-clear]").click();
      r = await resultOf(dlg, "Clearing");
      assert.equal(r.text, "Cleared: the device now uses the global default.", c.kind);
      await dlg.locator("[data-cred-editor][data-cred-loaded]").waitFor();
      await page.waitForFunction((k) => /^No /.test(document.querySelector(`[data-cred-dlg=${k}] [data-cred-effective]`).textContent), c.kind);
      assert.equal(await field(dlg, c.user !== undefined ? "user" : "key").inputValue(), "");
      assert.equal(await secretField.getAttribute("placeholder"), "");
      await closeKind(page, c.kind);
    }
  });
});
