// The console with its product database gone under it, once on SQLite (its
// schema damaged by another program, so that every statement fails as on a
// damaged file) and once on a MariaDB server of the test's own that is shut
// down: a signed-in senior reads every page and the APIs they use, and each
// says that the product database could not be read -- never an empty list,
// a zero, "not found" or a wrong password -- and keeps what it still knows
// (the signed-in name, the last known devices as of their time). A sign-in
// meanwhile is said not to be checked and is not counted against the
// account; once the database is back the pages read right again, and the
// test's log says how long after the return each read was right
// ("[recovery] ..." lines, also in dbdown-recovery.txt of the artifacts).
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const net = require("node:net");
const { spawn, spawnSync, execFileSync } = require("node:child_process");
const { startConsole, browserTest, closeBrowser, sleep } = require("./harness");

const MARIADB = path.join(__dirname, "..", "..", "scripts", "services.d", "mariadb.sh");
const ARTIFACTS = process.env.NV_ARTIFACTS || os.tmpdir();
const FAILED = "The product database could not be read.";
const REASON = "the product database could not be read";
const UNCHECKED =
  "Sign-in could not be completed: the product database could not be read, so the password was not checked. Try " +
  "again; if it keeps failing, check the database connection in the service log.";
// What no page may say of data it could not read.
const NOTHING = [/Nothing active/, /No devices yet/, /Device not found/, /Sensor not found/, /Parameter not found/,
  /No sensors are monitored/, /Nothing here/, /Incident not found/, /Check the username/, /All clear\./,
  /No active alerts/, /No configuration changes recorded yet/, /It may have been removed/];

// The pages read with the database gone: each shows the banner.
const PAGES = [
  { name: "home", path: "/", also: "Last known state, as of" },
  { name: "alerts", path: "/alerts", also: "Not known: the open incidents could not be read." },
  { name: "devices", path: "/devices", also: "core & edge" },
  { name: "map", path: "/devices?view=map" },
  { name: "device", path: "/device?did=40", also: "Its last known status, as of" },
  { name: "device-sensors", path: "/device/sensors?did=40", also: "Not known: the sensors of this device" },
  { name: "sensor", path: "/sensor?dpid=4000" },
  { name: "thresholds", path: "/device/threshold?did=40&dpid=4000" },
  { name: "tickets", path: "/tickets", also: "Counts not known" },
  { name: "ticket", path: "/ticket?aid=88", also: "Incident NV-88 could not be read" },
  { name: "events", path: "/events", also: "product database not read" },
  { name: "flows", path: "/flows" },
];

// The APIs those pages use, each answering the one failure.
const APIS = ["/api/tickets", "/api/ticket?aid=88", "/api/device/sensors?did=40", "/api/map/device/sensors?did=40",
  "/api/device/positions", "/api/device/probe?did=40", "/api/device/monitor?did=40", "/api/snmp/global",
  "/api/discovery/options", "/api/trapcommunities", "/api/flows/sites", "/api/report/devices",
  "/api/report?type=availability", "/api/devicetypes", "/api/token/list", "/api/maintenance/list",
  "/api/eventrules", "/api/report/schedules", "/api/probes"];

// The first time (Date.now()) a TCP connection to 127.0.0.1:port completes,
// tried every 10 ms for at most limitMs.
async function firstAccept(port, limitMs) {
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    const at = await new Promise((resolve) => {
      const c = net.connect({ host: "127.0.0.1", port }, () => { const now = Date.now(); c.destroy(); resolve(now); });
      c.on("error", () => resolve(null));
    });
    if (at !== null) return at;
    await sleep(10);
  }
  throw new Error("nothing listened on port " + port + " within " + limitMs + " ms");
}

async function apiGet(page, url) {
  const r = await page.context().request.get(url, { failOnStatusCode: false });
  return { status: r.status(), body: await r.text() };
}

// The reads whose return is timed: pages (their HTML without the failure
// banner and with the device's name) and the APIs, the status feed among
// them with the device's status current again.
const RETURN_READS = [
  ["/", (r) => r.status === 200 && !r.body.includes("data-db-failed=")],
  ["/devices", (r) => r.status === 200 && !r.body.includes("data-db-failed=") && r.body.includes("core &amp; edge")],
  ["/device?did=40", (r) => r.status === 200 && !r.body.includes("data-db-failed=") && r.body.includes("core &amp; edge")],
  ["/tickets", (r) => r.status === 200 && !r.body.includes("data-db-failed=")],
  ["/api/tickets?status=all", (r) => r.status === 200 && JSON.parse(r.body).ok === true],
  ["/api/status", (r) => {
    const j = r.status === 200 ? JSON.parse(r.body) : {};
    const d = (j.updates || []).find((u) => u.topic === "device:40:status");
    return j.ok !== false && d !== undefined && d.stale !== 1;
  }],
];

// Reads every read of RETURN_READS over and over, as open pages do, while
// the database comes back and until each is right again (60 s at the most
// after the return), then logs how long after the return (the time
// "returned" resolves to) each first read right: a measurement in the
// test's log, not a limit.
async function waitForRecovery(t, page, run, label, returned) {
  let since = null;
  let failed = null;
  returned.then((at) => { since = at; }, (e) => { failed = e; });
  const right = new Map();
  let last = null;
  while (failed === null && right.size < RETURN_READS.length && (since === null || Date.now() < since + 60000)) {
    for (const [url, ok] of RETURN_READS) {
      if (right.has(url)) continue;
      last = { url, ...(await apiGet(page, run.url + url)) };
      if (ok(last)) right.set(url, Date.now());
    }
    await sleep(20);
  }
  since = await returned;
  const figures = RETURN_READS.map(([url]) => url + " " + (right.has(url) ? right.get(url) - since + " ms" : "not right"));
  const line = "[recovery] " + label + ": read right again after the database's return: " + figures.join(", ");
  console.log(line);
  t.diagnostic(line);
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  fs.appendFileSync(path.join(ARTIFACTS, "dbdown-recovery.txt"), new Date().toISOString() + " " + line + "\n");
  if (right.size < RETURN_READS.length) {
    throw new Error("the console did not read the product database again within 60 s: " +
      JSON.stringify(last).slice(0, 2000));
  }
}

// Console writes whose statement the database refuses (a trigger on the
// table fails the row change, reads go on): each answers ok:false with its
// own code and the sentence of what was not done and why.
const NOT_WRITTEN = "the product database could not be written. Try again.";
const WRITES = [
  { table: "nrvn_s_alert_comment", op: "INSERT", path: "/api/ticket/comment", form: { aid: "88", body: "a note" },
    error: "failed", message: "The note was not saved: " + NOT_WRITTEN },
  { table: "nrvn_s_alert", op: "UPDATE", path: "/api/alert/ack", form: { aid: "88" },
    error: "failed", message: "Nothing was acknowledged: " + NOT_WRITTEN },
  { table: "nrvn_s_report_schedule", op: "INSERT", path: "/api/report/schedule/save",
    form: { rname: "Nightly", rtype: "availability", period: "daily", at_hour: "7", ncid: "1", enabled: "1" },
    error: "not_saved", message: "The schedule was not saved: " + NOT_WRITTEN },
  { table: "nrvn_s_maint_window", op: "INSERT", path: "/api/maintenance/add",
    form: { name: "patching", did: "40", duration_min: "30" },
    error: "add_failed", message: "No maintenance window was added: " + NOT_WRITTEN },
  { table: "nrvn_s_maint_window", op: "INSERT", path: "/api/device/maintenance", form: { did: "40", minutes: "30" },
    error: "add_failed", message: "No maintenance window was added: " + NOT_WRITTEN },
  { table: "nrvn_s_api_token", op: "INSERT", path: "/api/token/create", form: { tname: "ci" },
    error: "create failed", message: "The token was not created: " + NOT_WRITTEN },
  { table: "nrvn_s_probe", op: "UPDATE", path: "/api/probe/pushcfg", form: { pbid: "2" },
    error: "save_failed", message: "No configuration was pushed: " + NOT_WRITTEN },
  { table: "nrvn_s_probe", op: "UPDATE", path: "/api/probe/autoupdate", form: { pbid: "2", on: "1" },
    error: "save_failed", message: "Nothing was changed: " + NOT_WRITTEN },
];

// A form POST from the page, as its scripts send them.
async function apiPost(page, url, form) {
  return page.evaluate(async ([u, f]) => {
    const r = await fetch(u, { method: "POST", credentials: "same-origin",
      headers: { "Content-Type": "application/x-www-form-urlencoded" }, body: new URLSearchParams(f).toString() });
    return { status: r.status, body: await r.text() };
  }, [url, form]);
}

// The refusing trigger of a WRITES row, in the dialect's words.
function refusalTrigger(dialect, w) {
  const name = "nvt_refuse_" + w.table + "_" + w.op.toLowerCase();
  if (dialect === "mariadb") {
    return "CREATE TRIGGER " + name + " BEFORE " + w.op + " ON " + w.table +
      " FOR EACH ROW SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by the test'";
  }
  return "CREATE TRIGGER " + name + " BEFORE " + w.op + " ON " + w.table +
    " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END";
}

// Every write of WRITES refused by its table, then the ticket page's note
// form showing its answer; the triggers are gone again at the end.
async function writesRefused(s, run, label, sql) {
  const page = await s.signIn("senior");
  await page.goto(run.url + "/ticket?aid=88");
  const triggers = [...new Set(WRITES.map((w) => refusalTrigger(label, w)))];
  sql(triggers);
  try {
    for (const w of WRITES) {
      const r = await apiPost(page, w.path, w.form);
      assert.deepEqual(JSON.parse(r.body), { ok: false, error: w.error, message: w.message }, w.path + ": " + r.body);
    }
    await page.fill("[data-tk-note]", "Checked the uplink");
    await page.click("[data-tk-send]");
    await page.waitForFunction(() => document.querySelector("[data-tk-msg]").textContent !== "");
    assert.equal(await page.locator("[data-tk-msg]").innerText(), "The note was not saved: " + NOT_WRITTEN);
    await s.shot(label + "-note-refused", page);
    // The alerts page says it above the open alerts, the button usable again.
    await page.goto(run.url + "/alerts");
    const ack = page.locator("[data-alert-action=ack]").first();
    await ack.click();
    await page.waitForFunction(() => {
      const e = document.querySelector("[data-alert-openerr]");
      return e !== null && e.textContent !== "";
    });
    assert.equal(await page.locator("[data-alert-openerr]").innerText(), "Nothing was acknowledged: " + NOT_WRITTEN);
    assert.equal(await ack.isEnabled(), true);
    await s.shot(label + "-ack-refused", page);
  } finally {
    sql(triggers.map((t) => "DROP TRIGGER " + t.split(" ")[2]));
  }
  // Taken again once the database takes writes.
  const r = await apiPost(page, "/api/ticket/comment", { aid: "88", body: "a note" });
  assert.equal(r.body, "{\"ok\":true}");
  await page.context().close();
}

async function signInAnswer(s, run, account) {
  const page = await s.newPage();
  await page.goto(run.url + "/login");
  await page.fill("#login-username", account.user);
  await page.fill("#login-password", account.password);
  const answer = page.waitForResponse((r) => r.url().endsWith("/api/login"));
  await page.click("#login-submit");
  const body = await (await answer).text();
  await page.waitForFunction(() => document.getElementById("login-error").textContent !== "");
  const shown = await page.locator("#login-error").innerText();
  return { page, body: JSON.parse(body), shown };
}

// One console over the dbdown seed: the pages read while the database is
// there, gone and back.
async function readThroughOutage(t, run, label, sql, takeDown, bringBack) {
  await browserTest(t, run, async (s) => {
    await writesRefused(s, run, label, sql);
    const page = await s.signIn("senior");
    // The roll-ups are kept while the database answers.
    await page.goto(run.url + "/devices");
    assert.ok((await page.locator("body").innerText()).includes("core & edge"));
    takeDown();
    // Every read fails now: API answers of 503 are this test's to expect.
    s.expectStatus("/api/", 503);
    for (const p of PAGES) {
      await page.goto(run.url + p.path);
      await page.waitForLoadState("networkidle").catch(() => {});
      const text = await page.locator("body").innerText();
      assert.ok(text.includes(FAILED), p.name + " has no failure banner:\n" + text.slice(0, 2000));
      if (p.also) assert.ok(text.includes(p.also), p.name + " lacks \"" + p.also + "\":\n" + text.slice(0, 2000));
      for (const re of NOTHING) assert.doesNotMatch(text, re, p.name);
      const user = page.locator(".nv-user");
      if (await user.count()) assert.equal((await user.first().innerText()).trim(), "ui-senior", p.name);
      await s.shot(label + "-" + p.name, page);
    }
    // Pages filled by their scripts say what their reads met.
    await page.goto(run.url + "/reports");
    await page.waitForSelector("[data-rp-error]");
    assert.equal(await page.locator("[data-rp-error]").first().innerText(),
      "The report could not be loaded (" + REASON + ").");
    await s.shot(label + "-reports", page);
    await page.goto(run.url + "/settings");
    await page.waitForSelector("[data-st-readfail]");
    const settings = await page.locator("body").innerText();
    assert.ok(settings.includes("Could not load the credential: " + REASON + "."), settings.slice(0, 2000));
    // The audit trail's section is not the one open: its text is in the page.
    assert.ok((await page.locator("body").textContent()).includes(
      "Not shown: the audit trail could not be read (" + REASON + ")."));
    for (const re of NOTHING) assert.doesNotMatch(settings, re, "settings");
    await s.shot(label + "-settings", page);
    await page.goto(run.url + "/dash");
    const dashboards = await page.locator("body").innerText();
    assert.ok(dashboards.includes(FAILED + " The dashboards could not be read, so none are listed"), dashboards);
    await s.shot(label + "-dashboards", page);

    // The writes say what was not done and that the database is why.
    for (const w of WRITES) {
      const j = JSON.parse((await apiPost(page, w.path, w.form)).body);
      assert.equal(j.ok, false, w.path + ": " + JSON.stringify(j));
      assert.match(j.message || "", /product database.*\.$/, w.path + ": " + JSON.stringify(j));
    }
    for (const api of APIS) {
      const r = await apiGet(page, run.url + api);
      const j = JSON.parse(r.body);
      assert.equal(j.ok, false, api + ": " + r.body);
      assert.equal(j.error, "db_read_failed", api + ": " + r.body);
      assert.equal(j.message, REASON, api);
    }
    // The refresh and the status feed answer the failure with the last known
    // state, as of its time.
    const dash = JSON.parse((await apiGet(page, run.url + "/api/dashboard")).body);
    assert.equal(dash.ok, false);
    assert.equal(dash.error, "db_read_failed");
    assert.ok(dash.as_of > 0);
    assert.ok(dash.kpis_html.includes("Last known state, as of"));
    // The feed's statuses come from the roll-up kept in memory, checked
    // against the database's change marker before each answer (on SQLite
    // its data version, on MariaDB the outside-writes counter, read at most
    // once a second): once that read fails the feed says so and its
    // statuses are the last known ones, as of their time.
    let feed = null;
    for (let i = 0; i < 300; i++) {
      feed = JSON.parse((await apiGet(page, run.url + "/api/status")).body);
      if (feed.ok === false) break;
      await sleep(100);
    }
    const device = feed.updates.find((u) => u.topic === "device:40:status");
    assert.ok(device && device.status === "warning", JSON.stringify(feed));
    assert.equal(feed.ok, false, JSON.stringify(feed));
    assert.equal(feed.error, "db_read_failed", JSON.stringify(feed));
    assert.ok(device.stale === 1 && device.as_of !== "", JSON.stringify(feed));

    // A right password is not checked, and more tries than the throttle lets
    // by are never counted as wrong ones.
    for (let i = 0; i < 7; i++) {
      const signIn = await signInAnswer(s, run, run.accounts.senior);
      assert.deepEqual(signIn.body, { ok: false, error: "db_read_failed", message: UNCHECKED });
      assert.equal(signIn.shown, UNCHECKED);
      if (i === 0) await s.shot(label + "-sign-in", signIn.page);
      await signIn.page.context().close();
    }
    const log = run.output();
    assert.match(log, /\[auth\] sign-in for 'ui-senior' from 127\.0\.0\.1 NOT CHECKED: .* -- a database failure, not counted/);
    assert.doesNotMatch(log, /sign-in for 'ui-senior' from 127\.0\.0\.1 (failed|refused)/);

    // bringBack resolves once the database is back, to the time it was.
    await waitForRecovery(t, page, run, label, bringBack());
    // Seven unchecked tries later the right password signs in at once.
    const back = await s.signIn("senior");
    for (const [where, text] of [["/tickets", "NV-88"], ["/devices", "core & edge"], ["/device?did=40", "core & edge"],
      ["/alerts", "NV-88"]]) {
      await back.goto(run.url + where);
      const body = await back.locator("body").innerText();
      assert.ok(body.includes(text), where + " after the return:\n" + body.slice(0, 1500));
      assert.ok(!body.includes(FAILED), where + " still has the banner");
    }
    await s.shot(label + "-back", back);
  });
}

test.after(async () => {
  await closeBrowser();
});

test("SQLite: a damaged product database is said on every page and API, and a sign-in is not checked",
  { timeout: 300000 }, async (t) => {
    const run = await startConsole({ seed: "dbdown" });
    const file = path.join(run.home, "mynv.db");
    // Another program damages the schema text of one table: every statement
    // of every connection then fails as on a damaged file ("malformed
    // database schema"), until the text is put back.
    const damage = (sql) => execFileSync("python3", ["-c", [
      "import sqlite3, sys",
      "c = sqlite3.connect(sys.argv[1], timeout=30, isolation_level=None)",
      "c.execute('PRAGMA writable_schema=ON')",
      "c.execute(sys.argv[2])",
      "v = c.execute('PRAGMA schema_version').fetchone()[0]",
      "c.execute('PRAGMA schema_version=%d' % (v + 1))",
    ].join("\n"), file, sql]);
    let kept = "";
    const sql = (statements) => execFileSync("sqlite3", ["-cmd", ".timeout 30000", file, statements.join(";\n") + ";"]);
    try {
      await readThroughOutage(t, run, "sqlite", sql, () => {
        kept = execFileSync("sqlite3", [file, "SELECT sql FROM sqlite_schema WHERE name='nrvn_s_appstate'"],
          { encoding: "utf8" }).trim();
        damage("UPDATE sqlite_schema SET sql='CREATE TABLE nrvn_s_appstate(' WHERE name='nrvn_s_appstate'");
      }, async () => {
        damage("UPDATE sqlite_schema SET sql='" + kept.replace(/'/g, "''") + "' WHERE name='nrvn_s_appstate'");
        return Date.now();
      });
    } finally {
      await run.stop();
    }
  });

test("MariaDB: a stopped product database is said on every page and API, and a sign-in is not checked",
  { timeout: 420000 }, async (t) => {
    if (spawnSync("sh", ["-c", "command -v mariadbd && command -v mariadb-install-db"]).status !== 0) {
      t.skip("mariadbd is not installed");
      return;
    }
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "nv-browser-dbdown-"));
    const started = spawnSync("bash", [MARIADB, "instance-start", dir], { encoding: "utf8", timeout: 180000 });
    const [port, user, password] = (started.stdout || "").trim().split(/\s+/);
    if (started.status !== 0 || !password) throw new Error("no MariaDB server: " + started.stderr);
    let run = null;
    try {
      run = await startConsole({ seed: "dbdown", homeEnv: { NV_BROWSER_MYSQL: [port, user, password, "nvt_main"].join(" ") } });
      const sql = (statements) => {
        const r = spawnSync("mariadb", ["--no-defaults", "-h", "127.0.0.1", "-P", port, "-u", user, "nvt_main", "-e",
          statements.join(";\n")], { encoding: "utf8", env: { ...process.env, MYSQL_PWD: password }, timeout: 60000 });
        assert.equal(r.status, 0, r.stderr);
      };
      await readThroughOutage(t, run, "mariadb", sql, () => {
        const down = spawnSync("bash", [MARIADB, "instance-down", dir], { encoding: "utf8", timeout: 60000 });
        assert.equal(down.status, 0, down.stderr);
      }, async () => {
        // The reads go on while the server starts: the return is the first
        // moment its port takes a connection.
        const up = spawn("bash", [MARIADB, "instance-up", dir, port], { stdio: ["ignore", "ignore", "pipe"] });
        let stderr = "";
        up.stderr.on("data", (d) => { stderr += d; });
        const status = new Promise((resolve) => up.on("exit", resolve));
        const back = await firstAccept(Number(port), 120000);
        assert.equal(await status, 0, stderr);
        return back;
      });
    } finally {
      if (run) await run.stop();
      spawnSync("bash", [MARIADB, "instance-remove", dir], { timeout: 60000 });
    }
  });
