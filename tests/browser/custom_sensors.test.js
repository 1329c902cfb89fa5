// The custom-sensor dialog, the WMI explorer and role re-detection of the
// sensors tab against a real SNMP agent: snmpd on 127.0.0.1:161 inside the
// test's loopback-only namespace with a random community, device 201 of the
// "sensortests" data home using it. The dialog's methods come from
// "/api/sensor/methods"; an unsaved sysUpTime definition is tested and
// collected, then created with interval 45 and shown rounded to 60, and
// refused without its OID. The
// explorer and re-detection give this platform's answers. A method's
// passwords and shared secrets (the mail check's two among them) are typed
// into password inputs of their own and reach the collector: a Redis
// definition is tested against redis-server on 127.0.0.1:6379 with a
// password.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const crypto = require("node:crypto");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { spawn, spawnSync } = require("node:child_process");
const { startConsole, browserTest, closeBrowser, startSnmpAgent, stopSnmpAgent, sleep } = require("./harness");

const community = "nvc" + crypto.randomBytes(6).toString("hex");
const pass = "nvq" + crypto.randomBytes(8).toString("hex");
const redisPass = "nvr" + crypto.randomBytes(8).toString("hex");
let agent = null;
let redis = null;
let run = null;

// redis-server on 127.0.0.1:6379 asking for redisPass, or null without it.
async function startRedis() {
  if (spawnSync("sh", ["-c", "command -v redis-server"]).status !== 0) return null;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "nv-browser-redis-"));
  const log = path.join(dir, "redis.log");
  fs.writeFileSync(path.join(dir, "redis.conf"),
    `port 6379\nbind 127.0.0.1\nsave ""\nappendonly no\ndir ${dir}\nlogfile ${log}\nrequirepass ${redisPass}\n`);
  const child = spawn("redis-server", [path.join(dir, "redis.conf")], { stdio: "ignore" });
  const end = Date.now() + 30000;
  while (Date.now() < end) {
    const text = fs.existsSync(log) ? fs.readFileSync(log, "utf8") : "";
    if (/Ready to accept connections/.test(text)) return { child, dir };
    if (child.exitCode !== null) throw new Error("redis-server ended: " + text);
    await sleep(100);
  }
  child.kill("SIGKILL");
  throw new Error("redis-server did not start within 30 s");
}

async function stopRedis(server) {
  if (!server) return;
  if (server.child.exitCode === null && server.child.signalCode === null) {
    const gone = new Promise((resolve) => server.child.once("exit", resolve));
    server.child.kill("SIGTERM");
    const end = setTimeout(() => server.child.kill("SIGKILL"), 10000);
    await gone;
    clearTimeout(end);
  }
  fs.rmSync(server.dir, { recursive: true, force: true });
}

async function startAgent() {
  return startSnmpAgent(
    `agentaddress udp:127.0.0.1:161\nview all included .1\nrocommunity ${community} 127.0.0.1 -V all\n`);
}

test.before(async () => {
  agent = await startAgent();
  redis = await startRedis();
  process.env.NV_BROWSER_SNMP_COMMUNITY = community;
  process.env.NV_BROWSER_SNMP_PASS = pass;
  run = await startConsole({ seed: "sensortests" });
});
test.after(async () => {
  await closeBrowser();
  if (run) await run.stop();
  await stopSnmpAgent(agent);
  await stopRedis(redis);
});

async function fill(dlg, name, value) {
  await dlg.locator(`[name="${name}"]`).fill(value);
}

test("the custom-sensor dialog tests an unsaved sysUpTime definition, then creates it rounded to 60 s", async (t) => {
  if (!agent) return t.skip("no snmpd");
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("mid");
    await page.goto(run.url + "/device/sensors?did=201");
    await page.waitForSelector("[data-monitored] tr.sensor-row");
    await page.click("[data-custom-open]");
    const dlg = page.locator("[data-custom-dlg]");
    await dlg.waitFor({ state: "visible" });
    await page.waitForFunction(() => document.querySelectorAll("[data-custom-method] option").length > 1);
    assert.equal(await dlg.locator("[data-custom-method]").inputValue(), "snmp");
    assert.equal(await dlg.locator("[data-custom-for=snmp]").isVisible(), true);
    assert.equal(await dlg.locator("[data-custom-for=wmi]").isVisible(), false);
    await fill(dlg, "name", "Agent uptime " + crypto.randomBytes(3).toString("hex"));
    assert.match(await dlg.locator('[name="code"]').inputValue(), /^agent_uptime_[0-9a-f]{6}$/);
    await fill(dlg, "oid", "1.3.6.1.2.1.1.3.0");
    await fill(dlg, "unit", "s");
    await fill(dlg, "poll_interval", "45");
    await dlg.locator("[data-custom-cat]").selectOption("availability");
    await dlg.locator("[data-custom-sub]").selectOption("uptime");
    const sent = page.waitForResponse((r) => r.url().endsWith("/api/device/sensor/test") && r.request().method() === "POST");
    await dlg.locator("[data-custom-test]").click();
    const answer = await (await sent).json();
    assert.equal(answer.collected, true, JSON.stringify(answer));
    await page.waitForFunction(() => !/Testing/.test(document.querySelector("[data-custom-result]").textContent));
    assert.match(await dlg.locator("[data-custom-result]").innerText(), /^OK -- collected value /);
    assert.equal(await dlg.locator("[data-custom-result]").getAttribute("class"), "tr-ok");
    await s.shot("custom-test", page);
    await dlg.locator("[data-custom-create]").click();
    await page.waitForFunction(() => /^Created/.test(document.querySelector("[data-custom-result]").textContent));
    assert.equal(await dlg.locator("[data-custom-result]").innerText(),
      "Created and added, polled every 60 s (rounded from 45 s). Polling starts within a minute.");
    await s.shot("custom-created", page);
    // Created once: the same code again is a duplicate, said in a sentence.
    const code = await dlg.locator('[name="code"]').inputValue();
    await dlg.locator("[data-custom-create]").click();
    await page.waitForFunction(() => !/^(Created|Creating)/.test(document.querySelector("[data-custom-result]").textContent));
    assert.equal(await dlg.locator("[data-custom-result]").innerText(),
      `Not created: another sensor already has the code "${code}". Choose another code.`);
    // Without the OID its method needs, nothing is created and the dialog says which field.
    await fill(dlg, "code", "agent_uptime_no_oid");
    await fill(dlg, "oid", "");
    await dlg.locator("[data-custom-create]").click();
    await page.waitForFunction(() => /^Not created: a sensor/.test(document.querySelector("[data-custom-result]").textContent));
    assert.equal(await dlg.locator("[data-custom-result]").innerText(),
      "Not created: a sensor of the method SNMP needs \"oid\" (OID), and the form leaves it empty.");
    await s.shot("custom-no-oid", page);
    // A TCP port no poll could dial is refused with the field and what it takes.
    await dlg.locator("[data-custom-method]").selectOption("tcp");
    await fill(dlg, "code", "agent_port_70000");
    await fill(dlg, "collection_config", "port=70000");
    await dlg.locator("[data-custom-cat]").selectOption("availability");
    await dlg.locator("[data-custom-sub]").selectOption("uptime");
    await dlg.locator("[data-custom-create]").click();
    await page.waitForFunction(() => /^Port/.test(document.querySelector("[data-custom-result]").textContent));
    assert.equal(await dlg.locator("[data-custom-result]").innerText(),
      "Port (port) takes a whole number from 1 to 65535, and \"70000\" is not one. Nothing was created.");
    assert.equal(await dlg.locator("[data-custom-result]").getAttribute("class"), "tr-err");
    await s.shot("custom-bad-port", page);
  });
});

test("a method's passwords are typed into password inputs of their own and reach the collector", async (t) => {
  if (!redis) return t.skip("no redis-server");
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("mid");
    await page.goto(run.url + "/device/sensors?did=201");
    await page.waitForSelector("[data-monitored] tr.sensor-row");
    await page.click("[data-custom-open]");
    const dlg = page.locator("[data-custom-dlg]");
    await dlg.waitFor({ state: "visible" });
    await page.waitForFunction(() => document.querySelectorAll("[data-custom-method] option").length > 1);
    const secrets = () => dlg.locator("[data-custom-secrets] input").evaluateAll((els) =>
      els.map((e) => [e.getAttribute("data-custom-secret"), e.type, e.parentNode.textContent.trim(), e.value]));
    await dlg.locator("[data-custom-method]").selectOption("radius");
    assert.deepEqual(await secrets(), [["secret", "password", "Shared secret", ""], ["pass", "password", "Password", ""]]);
    await dlg.locator("[data-custom-method]").selectOption("mail");
    assert.deepEqual(await secrets(), [["pass", "password", "Mailbox password", ""],
      ["smtp_pass", "password", "SMTP login password", ""]]);
    await s.shot("custom-mail-secrets", page);
    await dlg.locator("[data-custom-method]").selectOption("redis");
    assert.deepEqual(await secrets(), [["pass", "password", "Password", ""]]);
    await fill(dlg, "name", "Redis clients " + crypto.randomBytes(3).toString("hex"));
    await fill(dlg, "collection_config", "field=connected_clients");
    const pass = dlg.locator('[data-custom-secret="pass"]');

    // A secret that a settings entry cannot hold is not sent.
    const posted = [];
    page.on("request", (r) => { if (r.url().endsWith("/api/device/sensor/test")) posted.push(r); });
    await pass.fill("a;b");
    await dlg.locator("[data-custom-test]").click();
    assert.equal(await dlg.locator("[data-custom-result]").innerText(),
      'Not sent: "Password" cannot hold ";" or a line break.');
    assert.equal(posted.length, 0);

    await pass.fill(redisPass);
    const sent = page.waitForResponse((r) => r.url().endsWith("/api/device/sensor/test") && r.request().method() === "POST");
    await dlg.locator("[data-custom-test]").click();
    const response = await sent;
    const form = new URLSearchParams(response.request().postData());
    assert.equal(form.get("collection_config"), "pass=" + redisPass + ";field=connected_clients");
    assert.equal(form.get("pass"), null);
    const answer = await response.json();
    assert.equal(answer.collected, true, JSON.stringify(answer));
    assert.equal(JSON.stringify(answer).includes(redisPass), false);
    await page.waitForFunction(() => !/Testing/.test(document.querySelector("[data-custom-result]").textContent));
    assert.match(await dlg.locator("[data-custom-result]").innerText(), /^OK -- collected value /);
    await s.shot("custom-password", page);

    // Another method never gets the secret typed for this one.
    await dlg.locator("[data-custom-method]").selectOption("mongodb");
    assert.deepEqual(await secrets(), [["pass", "password", "Password", ""]]);
    await dlg.locator("[data-custom-method]").selectOption("mail");
    assert.deepEqual(await secrets(), [["pass", "password", "Mailbox password", ""],
      ["smtp_pass", "password", "SMTP login password", ""]]);
    await s.shot("custom-mail-secrets", page);
    await dlg.locator("[data-custom-method]").selectOption("redis");
    assert.deepEqual(await secrets(), [["pass", "password", "Password", ""]]);
  });
});

test("the WMI explorer and role re-detection give this platform's answers", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("mid");
    await page.goto(run.url + "/device/sensors?did=201");
    await page.waitForSelector("[data-monitored] tr.sensor-row");
    await page.click("[data-wmi-explore-open]");
    const dlg = page.locator("[data-wmi-dlg]");
    await dlg.waitFor({ state: "visible" });
    await page.waitForFunction(() => !/Asking/.test(document.querySelector("[data-wmi-result]").textContent));
    assert.match(await dlg.locator("[data-wmi-result]").innerText(), /\(WMI is not available on this platform\)\.$/);
    await dlg.locator("[data-wmi-wql]").fill("SELECT * FROM x; DROP");
    await dlg.locator("[data-wmi-browse]").click();
    await page.waitForFunction(() => /semicolon/.test(document.querySelector("[data-wmi-result]").textContent));
    await s.shot("wmi-explorer", page);
    await page.keyboard.press("Escape");
    await page.click("[data-redetect]");
    await page.waitForFunction(() => /WMI/.test(document.querySelector("[data-redetect-status]").textContent) &&
      !/Asking/.test(document.querySelector("[data-redetect-status]").textContent));
    assert.match(await page.locator("[data-redetect-status]").innerText(), /\(WMI is not available on this platform\)\.$/);
    await s.shot("redetect", page);
  });
});

test("a stored ping sensor of 127.0.0.1 made from the custom form collects when tested", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("mid");
    await page.goto(run.url + "/device/sensors?did=201");
    const post = (url, form) => page.evaluate(async ([u, f]) => {
      const r = await fetch(u, { method: "POST", credentials: "same-origin",
        headers: { "Content-Type": "application/x-www-form-urlencoded" }, body: new URLSearchParams(f).toString() });
      return r.json();
    }, [url, form]);
    const code = "ping_" + crypto.randomBytes(3).toString("hex");
    const made = await post("/api/device/sensor/custom", { did: "201", name: "Ping " + code, code, method: "icmp",
      value_type: "gauge", unit: "ms", category: "availability", subcategory: "ping" });
    assert.equal(made.ok, true, JSON.stringify(made));
    assert.equal(made.poll_interval, 60);
    const tested = await page.evaluate(async (u) => (await fetch(u, { credentials: "same-origin" })).json(),
      "/api/device/sensor/test?did=201&pid=" + made.pid);
    assert.equal(tested.found, true, JSON.stringify(tested));
    assert.equal(tested.collected, true, JSON.stringify(tested));
    assert.equal(tested.method, "icmp");
    // A catalog sensor is not tested through the unsaved-definition form.
    const refused = await post("/api/device/sensor/test", { did: "201", pid: String(made.pid), method: "icmp",
      value_type: "gauge" });
    assert.deepEqual(refused, { ok: false, error: "bad_args", message: "Test a catalog sensor with GET ?pid=." });
  });
});
