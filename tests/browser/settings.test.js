// The settings page on a running console: a mid user sees the device types
// (by their descriptions) and the shared sections only, sets the event
// alerting floor and adds, edits and removes an event rule; a senior opens the channels section from the
// address, adds, edits, test-sends (to an aiosmtpd sink on loopback) and
// removes an e-mail channel, creates an API token whose secret shows once,
// edits a device type's default sensors and threshold, installs a
// certificate from the page, sees the audit trail, and edits the global
// credentials (SNMP, SSH and an API kind: saved, read back masked, tested,
// cleared). The dialogs trap the focus and close on Escape.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const fs = require("node:fs");
const path = require("node:path");
const crypto = require("node:crypto");
const { execFileSync } = require("node:child_process");
const { startConsole, browserTest, closeBrowser, sleep, startSmtpSink } = require("./harness");

async function waitForFile(file, limitMs) {
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    if (fs.existsSync(file)) return fs.readFileSync(file, "utf8");
    await sleep(100);
  }
  throw new Error("no " + file + " within " + limitMs + " ms");
}

let run;
let sink;
test.before(async () => {
  run = await startConsole({ seed: "empty" });
  sink = await startSmtpSink("nv-settings-smtp-");
});
test.after(async () => {
  await closeBrowser();
  if (sink) sink.stop();
  if (run) await run.stop();
});

test("a mid user sees the device types and the shared sections", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("mid");
    await page.goto(run.url + "/settings#st-notif");
    // No channels section for a mid: the first section is shown.
    await page.waitForSelector("#st-types:not([hidden]) tr[data-dtid]");
    assert.equal(await page.locator("#st-notif").count(), 0);
    assert.equal(await page.locator("#st-audit").count(), 0);
    assert.equal(await page.locator('[data-st-rail] a[aria-current="true"]').innerText(), "Device types");
    assert.equal(await page.locator("[data-st-h1]").innerText(), "Device types");
    // The header marks the settings link as the page shown, and nothing else.
    assert.equal(await page.locator('.nv-nav a[aria-current="page"]').count(), 0);
    assert.equal(await page.locator('.nv-hset[aria-current="page"]').count(), 1);
    assert.equal(await page.locator('.nv-hset[aria-current="page"]').getAttribute("href"), "/settings");
    await s.shot("mid-types", page);
    // Types read by their descriptions, in their order, never by their keys.
    const types = await page.locator("#st-types tr[data-dtid] td:first-child").allInnerTexts();
    assert.ok(types.includes("Layer-3 switch") && types.includes("IP phone / VoIP endpoint"), types.join("|"));
    assert.deepEqual(types, types.slice().sort((a, b) => a.localeCompare(b)));
    assert.ok(!types.some((t) => /_|^[a-z]+$/.test(t)), types.join("|"));
    // A mid opens a type but cannot change it.
    s.expectStatus("/api/devicetype/param/add", 403);
    await page.locator("#st-types tr[data-dtid] button").first().click();
    await page.waitForSelector("[data-st-type-available] li[data-pid] button");
    await page.locator("[data-st-type-available] li[data-pid] button").first().click();
    await page.waitForFunction(() => document.querySelector("[data-st-type-msg]").textContent !== "");
    assert.equal(await page.locator("[data-st-type-msg]").innerText(), "Your role cannot change device types.");
    await s.shot("mid-type-refused", page);
    assert.equal(await page.locator("[data-st-type-title]").innerText(), types[0]);
    await page.keyboard.press("Escape");
    assert.equal(await page.locator('[data-dlg="type"]').isHidden(), true);
    // A mid schedules maintenance windows, and ends and deletes them.
    await page.click('[data-st-rail] a[href="#st-maint"]');
    await page.waitForFunction(() => !document.querySelector("[data-st-maint]").innerText.includes("Loading"));
    assert.equal(await page.evaluate(() => location.hash), "#st-maint");
    assert.equal(await page.locator("[data-st-maint]").innerText(), "No maintenance windows scheduled.");
    const maintMsg = page.locator("[data-st-maint-msg]");
    await page.click("[data-st-maint-add]");
    await page.fill("#st-mw-name", "core <upgrade>");
    await page.click('[data-dlg="maint"] button[type="submit"]');
    await page.waitForFunction(() => document.querySelector("[data-st-maint-msg]").textContent !== "");
    assert.equal(await maintMsg.innerText(), "Window active.");
    await page.waitForSelector('[data-st-maint] li[data-mwid]');
    let item = page.locator("[data-st-maint] li").first();
    assert.ok((await item.innerText()).includes("core <upgrade>"));
    assert.ok((await item.innerText()).includes("ACTIVE"));
    assert.ok((await item.innerText()).includes("All devices"));
    // A window over before it is added is refused in the dialog.
    await page.click("[data-st-maint-add]");
    await page.fill("#st-mw-name", "too late");
    await page.fill("#st-mw-start", "2020-01-01T10:00");
    await page.fill("#st-mw-dur", "30");
    await page.click('[data-dlg="maint"] button[type="submit"]');
    await page.waitForFunction(() => document.querySelector("[data-st-mw-msg]").textContent.includes("ended"));
    assert.ok((await page.locator("[data-st-mw-msg]").innerText()).startsWith("This window has already ended."));
    await s.shot("mid-maint-refused", page);
    // One that starts tomorrow is scheduled.
    const tomorrow = await page.evaluate(() => {
      const d = new Date(Date.now() + 86400000);
      const p = (n) => String(n).padStart(2, "0");
      return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T${p(d.getHours())}:${p(d.getMinutes())}`;
    });
    await page.fill("#st-mw-name", "tomorrow");
    await page.fill("#st-mw-start", tomorrow);
    await page.click('[data-dlg="maint"] button[type="submit"]');
    await page.waitForFunction(() => document.querySelector("[data-st-maint-msg]").textContent === "Window scheduled.");
    assert.equal(await page.locator('[data-dlg="maint"]').isHidden(), true);
    await page.waitForFunction(() => document.querySelectorAll("[data-st-maint] li[data-mwid]").length === 2);
    await s.shot("mid-maint", page);
    await page.locator("[data-st-maint] li", { hasText: "core <upgrade>" }).locator("button", { hasText: "End now" }).click();
    await page.waitForFunction(() => document.querySelector("[data-st-maint-msg]").textContent === "Window ended.");
    await page.waitForFunction(() => document.querySelectorAll("[data-st-maint] li[data-mwid]").length === 1);
    item = page.locator("[data-st-maint] li").first();
    assert.ok((await item.innerText()).includes("SCHEDULED"));
    await item.locator("button", { hasText: "Delete" }).click();
    await page.waitForFunction(() => document.querySelector("[data-st-maint]").innerText === "No maintenance windows scheduled.");
  });
});

test("a mid user sets the alerting floor and adds, edits and removes an event rule", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("mid");
    await page.goto(run.url + "/settings#st-events");
    await page.waitForSelector("#st-events tr[data-erid]");
    // The shipped rules read in words, none by a key.
    const rules = await page.locator("#st-events tr[data-erid]").allInnerTexts();
    const interval = rules.find((r) => r.includes("Sensor interval too short"));
    assert.ok(interval && interval.includes("Norvane's own notice: sensor interval too short"), rules.join("|"));
    assert.ok(interval.includes("alerts at warning or worse"), interval);
    assert.ok(rules.some((r) => r.includes("SNMP traps") && r.includes("all SNMP traps")), rules.join("|"));
    assert.ok(!rules.some((r) => /norvane ·|sensor\.interval_short|flow\.silent/.test(r)), rules.join("|"));
    assert.equal(await page.locator("[data-st-ev-floor-src]").innerText(), "from norvand.cnf");
    // The order shown is the order applied: 1, 2, 3 ... although the shipped
    // rules share one order value.
    const places = await page.locator("#st-events tr[data-erid] td:first-child").allInnerTexts();
    assert.deepEqual(places, places.map((_, i) => String(i + 1)));
    assert.match(await page.locator("#st-events tr[data-erid] td:first-child").first().getAttribute("title"),
      /^Applied 1st · order value 100, then oldest first$/);
    await s.shot("event-alerting", page);

    // The floor: saved, in force at once, read back as saved here.
    await page.selectOption("#st-ev-floor", "warning");
    await page.check('input[name=kinds_off][value="flow"]');
    await page.click("[data-st-ev-floor-save]");
    const floorMsg = page.locator("[data-st-ev-floor-msg]");
    await floorMsg.filter({ hasText: "Saved: events no rule decides alert at warning or worse from now on, except flow silence." }).waitFor();
    assert.equal(await page.locator("[data-st-ev-floor-src]").innerText(), "saved here");
    const floor = await page.evaluate(() => fetch("/api/eventrule/floor").then((r) => r.json()));
    assert.deepEqual(floor, { floor: "warning", source: "settings", kinds_off: "flow" });

    // A rule: a refused value is said in the dialog, then added, edited and removed.
    const msg = page.locator("[data-st-events-msg]");
    await page.click("[data-st-evrule-add]");
    await page.click('[data-dlg="evrule"] button[type="submit"]');
    await page.locator("[data-st-er-fmsg=rname]").filter({ hasText: "Name required" }).waitFor();
    await page.fill("#st-er-name", "SSH <failures>");
    await page.selectOption("#st-er-kind", "1");
    await page.fill("#st-er-app", "sshd");
    await page.fill("#st-er-msgid", "auth*");
    await page.selectOption("#st-er-floor", "4");
    await page.fill("#st-er-prio", "10000");
    await page.click('[data-dlg="evrule"] button[type="submit"]');
    await page.locator("[data-st-er-fmsg=priority]").filter({ hasText: "The order must be a number from 0 to 9999." }).waitFor();
    assert.equal(await page.locator("[data-st-er-fmsg=rname]").innerText(), "", "the name's message is gone");
    await s.shot("event-rule-refused", page);
    await page.fill("#st-er-prio", "10");
    await page.click('[data-dlg="evrule"] button[type="submit"]');
    await msg.filter({ hasText: "Rule added; it decides from the next event on." }).waitFor();
    const added = page.locator("#st-events tr[data-erid]").first();
    assert.match(await added.innerText(),
      /^1\s+SSH <failures>\s+syslog messages from the application “sshd” with the message ID “auth\*”\s+alerts at warning or worse\s+ON/);
    await s.shot("event-rules", page);
    await added.locator("button", { hasText: "Edit" }).click();
    assert.equal(await page.locator("[data-st-er-title]").innerText(), "Edit rule — SSH <failures>");
    assert.equal(await page.inputValue("#st-er-app"), "sshd");
    await page.check('[data-dlg="evrule"] input[name=suppress]');
    await page.click('[data-dlg="evrule"] button[type="submit"]');
    await msg.filter({ hasText: "Rule saved; it decides from the next event on." }).waitFor();
    assert.match(await page.locator("#st-events tr[data-erid]").first().innerText(), /raises nothing/);
    const tested = await page.evaluate(() =>
      fetch("/api/eventrule/test?severity=3&kind=1&app=sshd&msgid=auth-fail").then((r) => r.json()));
    assert.equal(tested.verdict, "suppressed");
    page.once("dialog", (d) => d.accept());
    await page.locator("#st-events tr[data-erid]").first().locator("button", { hasText: "Edit" }).click();
    await page.click("[data-st-er-remove]");
    await msg.filter({ hasText: "Rule removed." }).waitFor();
    assert.equal(await page.locator("#st-events tr[data-erid]", { hasText: "SSH <failures>" }).count(), 0);
    // Put the floor back for the tests after.
    await page.selectOption("#st-ev-floor", "error");
    await page.uncheck('input[name=kinds_off][value="flow"]');
    await page.click("[data-st-ev-floor-save]");
    await floorMsg.filter({ hasText: "Saved: events no rule decides alert at error or worse from now on." }).waitFor();
  });
});

test("a senior adds, edits, tests and removes a channel", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("senior");
    await page.goto(run.url + "/settings#st-notif");
    await page.waitForSelector("#st-notif:not([hidden])");
    assert.equal(await page.locator("#st-types").isHidden(), true);
    assert.equal(await page.locator('[data-st-rail] a[aria-current="true"]').innerText(), "Notifications");
    await page.waitForSelector("[data-st-channels] td.st-empty");
    assert.equal(await page.locator("[data-st-channels]").innerText(),
                 "No notification channels yet \u2014 add one to be told about alerts.");
    await s.shot("channels-empty", page);

    await page.click("[data-st-channel-add]");
    const dlg = page.locator('[data-dlg="channel"]');
    assert.equal(await dlg.isVisible(), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), "st-ch-ntype");
    // Shift+Tab from the first control goes round to the last.
    await page.keyboard.press("Shift+Tab");
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "Save");
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.id), "st-ch-ntype");
    await page.fill("#st-ch-name", "Ops mail");
    await page.fill("#st-ch-to", "ops@example.com");
    await page.fill("#st-ch-host", "127.0.0.1");
    await page.fill("#st-ch-port", String(sink.port));
    await page.fill("#st-ch-user", "");
    await page.fill("#st-ch-pass", "hunter2");
    await page.fill("#st-ch-dev", "12");
    await s.shot("channel-dialog", page);
    await page.click('[data-st-channel-form] button[type="submit"]');
    await page.waitForSelector("[data-st-channels] tr[data-ncid]");
    assert.equal(await dlg.isHidden(), true);
    assert.equal(await page.locator("[data-st-notif-msg]").innerText(), "Channel saved.");
    const row = await page.locator("[data-st-channels] tr[data-ncid]").innerText();
    assert.ok(row.includes("Ops mail") && row.includes("Email (SMTP)") && row.includes("Warning+ \u00b7 device 12") &&
              row.includes("ENABLED"), row);
    await s.shot("channels-one", page);

    // Editing never puts the stored password back; a blank one is kept.
    await page.click("[data-st-channels] tr[data-ncid] button:has-text('Edit')");
    assert.equal(await page.locator("[data-st-ch-title]").innerText(), "Edit channel \u2014 Ops mail");
    assert.equal(await page.inputValue("#st-ch-pass"), "");
    assert.equal(await page.getAttribute("#st-ch-pass", "placeholder"), "unchanged \u2014 type to replace");
    assert.equal(await page.inputValue("#st-ch-dev"), "12");
    assert.equal(await page.locator("[data-st-ch-remove]").isVisible(), true);
    await page.fill("#st-ch-to", "night@example.com");
    await page.click("[data-st-ch-test]");
    await page.waitForFunction(() => /^Test (sent|failed)/.test(document.querySelector("[data-st-ch-msg]").textContent));
    assert.ok((await page.locator("[data-st-ch-msg]").innerText()).startsWith("Test sent: "),
              await page.locator("[data-st-ch-msg]").innerText());
    const mail = await waitForFile(path.join(sink.out, "1.eml"), 20000);
    assert.ok(mail.includes("night@example.com") && mail.includes("This is a test from Norvane notification settings."));
    await s.shot("channel-tested", page);
    await page.click('[data-st-channel-form] button[type="submit"]');
    await page.waitForFunction(() => document.querySelector("[data-st-notif-msg]").textContent === "Channel saved.");

    // From the list.
    await page.click("[data-st-channels] tr[data-ncid] button:has-text('Send test')");
    await page.waitForFunction(() => /^Test sent/.test(document.querySelector("[data-st-notif-msg]").textContent));
    await waitForFile(path.join(sink.out, "2.eml"), 20000);

    // Escape closes the dialog and gives the focus back.
    await page.click("[data-st-channels] tr[data-ncid] button:has-text('Edit')");
    await page.keyboard.press("Escape");
    assert.equal(await dlg.isHidden(), true);
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "Edit\u2026");

    let asked = "";
    page.on("dialog", (d) => { asked = d.message(); d.accept(); });
    await page.click("[data-st-channels] tr[data-ncid] button:has-text('Edit')");
    await page.click("[data-st-ch-remove]");
    await page.waitForSelector("[data-st-channels] td.st-empty");
    assert.equal(asked, "Remove this channel? Alert rules using it stop delivering.");
    assert.equal(await page.locator("[data-st-notif-msg]").innerText(), "Channel removed.");
  });
});

test("a senior creates a token whose secret shows once", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("senior");
    await page.goto(run.url + "/settings#st-tokens");
    await page.waitForSelector("[data-st-tokens] td.st-empty");
    await page.click("[data-st-token-add]");
    await page.click('[data-st-token-form] button[type="submit"]');
    assert.equal(await page.locator("[data-st-tk-msg]").innerText(),
                 "Name required \u2014 the name is how this token is identified in the list.");
    assert.equal(await page.getAttribute("#st-tk-name", "aria-invalid"), "true");
    await page.fill("#st-tk-name", "backup <script>");
    await page.fill("#st-tk-days", "30");
    await page.check('[data-st-token-form] input[name="can_write"]');
    await page.click('[data-st-token-form] button[type="submit"]');
    await page.waitForSelector("[data-st-token-secret]:not([hidden])");
    const secret = await page.inputValue("[data-st-token-value]");
    assert.match(secret, /^nvtk_[0-9a-f]{40}$/);
    assert.equal(await page.evaluate(() => document.activeElement.id), "st-tk-secret");
    await page.waitForSelector("[data-st-tokens] tr[data-atid]");
    await s.shot("token-created", page);
    await page.click('[data-dlg="token"] [data-dlg-close]');
    const row = await page.locator("[data-st-tokens] tr[data-atid]").innerText();
    assert.ok(row.includes("backup <script>") && row.includes("READ/WRITE") && !row.includes(secret), row);
    assert.ok(!(await page.content()).includes(secret));
    // The token works as a bearer.
    const status = await page.evaluate(async (tok) => (await fetch("/api/status", { headers: { Authorization: "Bearer " + tok } })).status, secret);
    assert.equal(status, 200);
    // Opened again, the dialog shows no secret.
    await page.click("[data-st-token-add]");
    assert.equal(await page.locator("[data-st-token-secret]").isHidden(), true);
    assert.equal(await page.inputValue("[data-st-token-value]"), "");
    await page.keyboard.press("Escape");
    await s.shot("tokens-list", page);
    let asked = "";
    page.on("dialog", (d) => { asked = d.message(); d.accept(); });
    await page.click("[data-st-tokens] tr[data-atid] button:has-text('Revoke')");
    await page.waitForSelector("[data-st-tokens] td.st-empty");
    assert.equal(asked, "Revoke this token? Integrations using it stop working immediately.");
    s.expectStatus("/api/status", 401);
    const after = await page.evaluate(async (tok) => (await fetch("/api/status", { headers: { Authorization: "Bearer " + tok } })).status, secret);
    assert.equal(after, 401);
  });
});

test("a senior edits a device type's sensors and threshold", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("senior");
    await page.goto(run.url + "/settings#st-types");
    await page.waitForSelector("#st-types tr[data-dtid]");
    const firstType = page.locator("#st-types tr[data-dtid]").first();
    const before = await firstType.innerText();
    await firstType.locator("button").click();
    await page.waitForSelector("[data-st-type-available] li[data-pid] button");
    const count = await page.locator("[data-st-type-sensors] li[data-pid]").count();
    const pid = await page.locator("[data-st-type-available] li[data-pid]").first().getAttribute("data-pid");
    await page.locator("[data-st-type-available] li[data-pid] button").first().click();
    await page.waitForSelector(`[data-st-type-sensors] li[data-pid="${pid}"]`);
    assert.equal(await page.locator("[data-st-type-sensors] li[data-pid]").count(), count + 1);
    const item = page.locator(`[data-st-type-sensors] li[data-pid="${pid}"]`);
    await item.locator("select").selectOption("lt");
    await item.locator("[data-st-warn]").fill("20");
    await item.locator("[data-st-crit]").fill("10");
    await item.locator("button:has-text('Save')").click();
    await page.waitForSelector(`[data-st-type-sensors] li[data-pid="${pid}"] button:has-text('Clear')`);
    const saved = page.locator(`[data-st-type-sensors] li[data-pid="${pid}"]`);
    assert.equal(await saved.locator("[data-st-warn]").inputValue(), "20");
    assert.equal(await saved.locator("select").inputValue(), "lt");
    await s.shot("type-editor", page);
    await saved.locator("button:has-text('Remove')").click();
    await page.waitForSelector(`[data-st-type-available] li[data-pid="${pid}"]`);
    assert.equal(await page.locator("[data-st-type-sensors] li[data-pid]").count(), count);
    await page.click('[data-dlg="type"] [data-dlg-close]');
    assert.equal(await page.locator("#st-types tr[data-dtid]").first().innerText(), before);
  });
});

test("a senior installs a certificate and reads the audit trail", async (t) => {
  await browserTest(t, run, async (s) => {
    const dir = fs.mkdtempSync("/tmp/nv-settings-pem-");
    execFileSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path.join(dir, "k.pem"),
                             "-out", path.join(dir, "c.pem"), "-days", "29", "-subj", "/CN=console.example"],
                 { stdio: "ignore" });
    const pem = fs.readFileSync(path.join(dir, "c.pem"), "utf8") + fs.readFileSync(path.join(dir, "k.pem"), "utf8");
    fs.rmSync(dir, { recursive: true, force: true });

    const page = await s.signIn("senior");
    await page.goto(run.url + "/settings#st-tls");
    await page.waitForSelector("#st-tls .st-chip");
    await s.shot("tls-before", page);
    await page.click("[data-st-tls-install]");
    assert.equal(await page.locator("[data-st-tls-msg]").innerText(), "Paste a PEM first.");
    await page.fill("[data-st-pem]", "-----BEGIN CERTIFICATE-----\nnonsense\n-----END CERTIFICATE-----\n");
    await page.click("[data-st-tls-install]");
    await page.waitForFunction(() => /^Rejected: /.test(document.querySelector("[data-st-tls-msg]").textContent));
    await page.fill("[data-st-pem]", pem);
    await page.click("[data-st-tls-install]");
    await page.waitForFunction(() => !/Validating|Rejected/.test(document.querySelector("[data-st-tls-msg]").textContent) &&
                               document.querySelector("[data-st-tls-msg]").textContent !== "");
    assert.ok(!(await page.locator("[data-st-tls-msg]").getAttribute("class")).includes("st-fail"),
              await page.locator("[data-st-tls-msg]").innerText());
    assert.equal(await page.inputValue("[data-st-pem]"), "");
    await page.waitForSelector("#st-tls dl.st-kv");
    const status = await page.locator("[data-st-tls-status]").innerText();
    assert.ok(status.includes("Issued to") && status.includes("Fingerprint (SHA-256)"), status);
    await s.shot("tls-installed", page);

    await page.click('[data-st-rail] a[href="#st-audit"]');
    await page.waitForSelector("#st-audit:not([hidden])");
    assert.equal(await page.evaluate(() => document.activeElement.hasAttribute("data-st-h1")), true);
    await page.reload();
    assert.ok((await page.locator("#st-audit tbody").innerText()).includes("installed a new web server certificate"));
    await s.shot("audit", page);

    // The sections of other controllers load when first shown.
    s.expectStatus("/api/report/schedules", 503);
    for (const kind of ["snmp", "wmi", "ssh", "sql"]) s.expectStatus(`/api/${kind}/global`, 503);
    for (const id of ["st-creds", "st-events", "st-maint", "st-reports", "st-probes", "st-flows", "st-flowapps"]) {
      await page.click(`[data-st-rail] a[href="#${id}"]`);
      await page.waitForFunction((sel) => !document.querySelector(sel).innerText.includes("Loading"), `#${id}`);
      await s.shot("section-" + id, page);
    }
    // The flow settings read answers with the facts of this run.
    const flowFacts = await page.locator("[data-st-flows]").innerText();
    for (const fact of [/NetFlow\/IPFIX listening on UDP \d+ since /, /flows\.db holds \d+ MB of its 2048 MB ceiling/,
      /hourly history in force: 90 days/])
      assert.match(flowFacts, fact);
  });
});

test("a senior edits the global credentials", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("senior");
    await page.goto(run.url + "/settings#st-creds");
    const row = (kind) => page.locator(`[data-st-cred=${kind}] td`).first();
    await page.waitForFunction(() => Array.from(document.querySelectorAll("[data-st-cred] td:first-of-type"))
      .every((td) => !/Loading/.test(td.textContent)) && document.querySelectorAll("[data-st-cred]").length === 10);
    assert.equal(await row("ssh").innerText(), "None");
    assert.match(await row("snmp").innerText(), /^None: devices use the default community \(public\)$/);
    await s.shot("creds-none", page);
    const dlg = page.locator("[data-dlg=cred]");
    const loaded = () => dlg.locator("[data-cred-editor][data-cred-loaded]").waitFor({ timeout: 30000 });
    const result = async (notText) => {
      const line = dlg.locator("[data-tool-result]");
      await line.filter({ hasNotText: notText }).waitFor({ timeout: 30000 });
      return { text: await line.textContent(), cls: await line.getAttribute("class") };
    };
    const f = (name) => dlg.locator(`[data-cred-field=${name}]`);
    const password = "nvg" + crypto.randomBytes(8).toString("hex");

    // SSH: saved, read back masked, tested against a host, cleared.
    await page.click("[data-st-cred-edit=ssh]");
    await loaded();
    assert.equal(await page.locator("#nv-cred-title").innerText(), "SSH credential: global default");
    await f("user").fill("nvglobal");
    await f("password").fill(password);
    await dlg.locator("[data-cred-save]").click();
    assert.equal((await result("Saving")).text, "Saved.");
    await page.waitForFunction(() => document.querySelector("[data-st-cred=ssh] td").textContent === "User nvglobal, password set");
    await page.keyboard.press("Escape");
    await dlg.waitFor({ state: "hidden" });
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute("data-st-cred-edit")), "ssh");
    assert.equal(await dlg.locator("[data-cred-field]").count(), 0, "the editor is emptied when its dialog closes");
    await page.click("[data-st-cred-edit=ssh]");
    await loaded();
    assert.equal(await f("user").inputValue(), "nvglobal");
    assert.equal(await f("password").inputValue(), "");
    assert.match(await f("password").getAttribute("placeholder"), /stored/);
    assert.ok(!(await page.content()).includes(password), "the password in the page");
    // No device has that address: the stored password is not sent there.
    await f("host").fill("127.0.0.9");
    await dlg.locator("[data-cred-test]").click();
    let r = await result("Testing");
    assert.match(r.text, /^That host is not the address of a device in the inventory/);
    assert.match(r.cls, /tr-err/);
    await f("password").fill(password);
    await dlg.locator("[data-cred-test]").click();
    r = await result("Testing");
    assert.equal(r.text, "no_response: port 22 unreachable");
    await s.shot("creds-ssh-tested", page);
    await dlg.locator("[data-cred-clear]").click();
    assert.equal((await result("Clearing")).text, "Cleared: devices without their own SSH credential now have none.");
    await page.waitForFunction(() => document.querySelector("[data-st-cred=ssh] td").textContent === "None");
    await dlg.locator("[data-dlg-close]").click();

    // SNMP: a v2c community, then an SNMPv3 user whose passphrases stay stored.
    await page.click("[data-st-cred-edit=snmp]");
    await loaded();
    assert.deepEqual(await f("version").locator("option").evaluateAll((o) => o.map((x) => x.value)), ["v2c", "v3"]);
    await f("community").fill("nvglobal-" + crypto.randomBytes(4).toString("hex"));
    await dlg.locator("[data-cred-save]").click();
    assert.equal((await result("Saving")).text, "Saved.");
    await page.waitForFunction(() => document.querySelector("[data-st-cred=snmp] td").textContent === "Community set");
    await f("version").selectOption("v3");
    await f("v3_user").fill("nvglobal3");
    await f("v3_auth").selectOption("sha");
    await f("v3_auth_pass").fill(password);
    await f("v3_priv").selectOption("aes");
    await f("v3_priv_pass").fill(password);
    await dlg.locator("[data-cred-save]").click();
    assert.equal((await result("Saving")).text, "Saved.");
    await page.waitForFunction(() => /^SNMPv3 user nvglobal3 /.test(document.querySelector("[data-st-cred=snmp] td").textContent));
    await loaded();
    assert.equal(await f("v3_auth_pass").inputValue(), "");
    assert.match(await f("v3_auth_pass").getAttribute("placeholder"), /stored/);
    await s.shot("creds-snmp-v3", page);
    await dlg.locator("[data-dlg-close]").click();

    // An API kind: key, secret and meta.
    await page.click("[data-st-cred-edit=aws]");
    await loaded();
    await f("key").fill("AKIANVGLOBAL");
    await f("secret").fill(password);
    await f("region").fill("eu-central-1");
    await dlg.locator("[data-cred-save]").click();
    assert.equal((await result("Saving")).text, "Saved.");
    await page.waitForFunction(() => document.querySelector("[data-st-cred=aws] td").textContent ===
      "Key AKIANVGLOBAL, secret set, region eu-central-1");
    assert.equal(await f("secret").inputValue(), "");
    assert.equal(await dlg.locator("[data-cred-test]").count(), 0);
    await s.shot("creds-aws", page);
    await dlg.locator("[data-dlg-close]").click();
    const answer = await page.evaluate(async () => (await fetch("/api/aws/global", { credentials: "same-origin" })).text());
    assert.ok(!answer.includes(password), answer);
    assert.ok(!(await page.content()).includes(password), "a secret in the page");
    await s.shot("creds-saved", page);
  });
});

// A table norvand cannot read (renamed away under the running service with
// the sqlite3 program, then put back): the section says what could not be
// loaded and why, as the answer (503) says it, not that the feature is
// missing; its retry loads the section once the table is back.
test("a section whose read fails says why and loads again on its retry", async (t) => {
  const db = path.join(run.home, "mynv.db");
  const sql = (statement) => execFileSync("sqlite3", ["-bail", db], { input: statement + "\n" });
  await browserTest(t, run, async (s) => {
    s.expectStatus("/api/maintenance/list", 503);
    s.expectStatus("/api/token/list", 503);
    const page = await s.signIn("senior");
    sql("ALTER TABLE nrvn_s_maint_window RENAME TO nrvn_s_maint_window_away;" +
        "ALTER TABLE nrvn_s_api_token RENAME TO nrvn_s_api_token_away;");
    try {
      const maint = page.waitForResponse((r) => r.url().endsWith("/api/maintenance/list"));
      await page.goto(run.url + "/settings#st-maint");
      assert.equal((await maint).status(), 503);
      const failed = page.locator("[data-st-maint] [data-st-readfail]");
      await failed.waitFor();
      assert.equal(await failed.innerText(), "Could not load windows: the product database could not be read.");
      assert.ok(!(await page.locator("#st-maint").innerText()).includes("not available in this build"));
      await s.shot("maint-read-failed", page);

      // A table section: the reason in one row across the table.
      const tokens = page.waitForResponse((r) => r.url().endsWith("/api/token/list"));
      await page.click('[data-st-rail] a[href="#st-tokens"]');
      assert.equal((await tokens).status(), 503);
      const row = page.locator("[data-st-tokens] [data-st-readfail]");
      await row.waitFor();
      assert.equal(await row.innerText(), "Could not load the API tokens: the product database could not be read.");
      await s.shot("tokens-read-failed", page);
    } finally {
      sql("ALTER TABLE nrvn_s_maint_window_away RENAME TO nrvn_s_maint_window;" +
          "ALTER TABLE nrvn_s_api_token_away RENAME TO nrvn_s_api_token;");
    }
    await page.locator("[data-st-tokens] [data-st-retry]").click();
    await page.waitForFunction(() => {
      const body = document.querySelector("[data-st-tokens]");
      return !body.querySelector("[data-st-readfail]") && !body.innerText.includes("Loading");
    });
    const listed = (await page.locator("[data-st-tokens] tr[data-atid]").count()) > 0;
    assert.ok(listed || (await page.locator("[data-st-tokens]").innerText()) === "No API tokens yet.");
    await page.click('[data-st-rail] a[href="#st-maint"]');
    await page.locator("[data-st-maint] [data-st-retry]").click();
    await page.waitForFunction(() => document.querySelector("[data-st-maint]").innerText === "No maintenance windows scheduled.");
    assert.equal(await page.locator("[data-st-maint] [data-st-readfail]").count(), 0);
  });
});
