// The Events page against the console's own listeners on the standard ports:
// logger to 514 and a v2c snmptrap to 162 become SYSLOG and TRAP rows on the
// page and on /api/events, the critical one raises its alert, the CSV
// carries them; a UDP 514 socket held before
// the start gives the failed receiver and the warning on the two pills.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const dgram = require("node:dgram");
const { execFileSync } = require("node:child_process");
const { startConsole, browserTest, closeBrowser, sleep } = require("./harness");

// Answers /api/events until one of its rows passes the check (two minutes at most).
async function waitForEvent(page, check) {
  const until = Date.now() + 120000;
  for (;;) {
    const rows = await page.evaluate(async () => (await (await fetch("/api/events?limit=500")).json()).events);
    const hit = (rows || []).find(check);
    if (hit) return hit;
    if (Date.now() > until) throw new Error("no such event: " + JSON.stringify(rows));
    await sleep(250);
  }
}

test.describe("the events page over the listeners", () => {
  test.after(async () => {
    await closeBrowser();
  });

  test("logger and snmptrap become SYSLOG and TRAP rows on the page, the API and the CSV", async (t) => {
    const run = await startConsole({ seed: "empty" });
    try {
      await run.waitForOutput("[receivers] snmptrap started");
      await browserTest(t, run, async (s) => {
        const page = await s.signIn("junior");
        await page.goto(run.url + "/events");
        execFileSync("logger", ["--udp", "-n", "127.0.0.1", "-P", "514", "--rfc3164", "-t", "kernel", "-p",
          "kern.crit", "disk full on /srv"]);
        execFileSync("snmptrap", ["-v", "2c", "-c", "public", "127.0.0.1:162", "", "1.3.6.1.6.3.1.1.5.3",
          "1.3.6.1.2.1.2.2.1.1.7", "i", "7"], { env: Object.assign({}, process.env, { MIBS: "" }) });
        const disk = await waitForEvent(page, (e) => /disk full on \/srv/.test(e.message || ""));
        assert.equal(disk.kind, 1);
        assert.equal(disk.sev, 2);
        assert.equal(disk.app, "kernel");
        await waitForEvent(page, (e) => e.kind === 2);

        await page.goto(run.url + "/events");
        await page.waitForSelector("table.ev-t");
        const row = page.locator("tr.ev-r", { hasText: "disk full on /srv", has: page.locator(".ev-chip-SYSLOG") });
        assert.equal(await row.locator(".ev-chip").innerText(), "SYSLOG");
        // A critical message passes the default floor: its alert is a row of its own.
        assert.equal(await page.locator("tr.ev-r", { hasText: "disk full on /srv", has: page.locator(".ev-chip-ALERT") }).count(), 1);
        assert.equal(await row.locator(".ev-sev").innerText(), "CRITICAL");
        assert.equal(await row.locator(".ev-recv").innerText(), "received from device — syslog");
        assert.equal(await page.locator("tr.ev-r .ev-chip", { hasText: "TRAP" }).count(), 1);
        const receivers = await page.locator("[data-ev-receivers]").innerText();
        assert.match(receivers, /^SYSLOG udp :514 ✓ listening since \d\d:\d\d$/m);
        assert.match(receivers, /^SYSLOG tcp :514 ✓ listening since \d\d:\d\d$/m);
        assert.match(receivers, /^TRAP :162 ✓ listening since \d\d:\d\d$/m);
        assert.equal(await page.locator(".ev-src .ev-warn").count(), 0);

        const capped = await page.evaluate(async () => {
          const n = async (q) => (await (await fetch("/api/events?" + q)).json()).events.length;
          return [await n("limit=0"), await n("limit=10000")];
        });
        assert.ok(capped[0] >= 2 && capped[0] <= 50, String(capped));
        assert.ok(capped[1] >= 2 && capped[1] <= 500, String(capped));
        const csv = await page.evaluate(async () => {
          const r = await fetch("/api/events.csv?range=21600&q=disk");
          return { type: r.headers.get("content-type"), disposition: r.headers.get("content-disposition"),
            body: await r.text() };
        });
        assert.equal(csv.type, "text/csv");
        assert.match(csv.disposition || "", /^attachment; filename=/);
        // A MONITOR row of a stretch the server was not observing (its start in
        // a loopback-only namespace) may come first on a slow run.
        assert.match(csv.body, /^ts,type,severity,message,device,site,ticket\r\n/);
        assert.match(csv.body, /\r\n\d+,SYSLOG,critical,kernel: disk full on \/srv,/);
        await s.shot("received", page);
      });
    } finally {
      await run.stop();
    }
  });

  test("a UDP 514 socket held before the start fails the syslog receiver and warns on both pills", async (t) => {
    const held = dgram.createSocket({ type: "udp4", reuseAddr: false });
    await new Promise((resolve, reject) => {
      held.once("error", reject);
      held.bind({ port: 514, address: "0.0.0.0", exclusive: true }, resolve);
    });
    let run;
    try {
      run = await startConsole({ seed: "empty" });
      await run.waitForOutput("[receivers] snmptrap started");
      await browserTest(t, run, async (s) => {
        const page = await s.signIn("junior");
        await page.goto(run.url + "/events");
        await page.waitForSelector("table.ev-t, .ev-empty, [data-ev-receivers]");
        const receivers = await page.locator("[data-ev-receivers]").innerText();
        assert.match(receivers, /^SYSLOG udp :514 ✗ [^\n]+ since \d\d:\d\d — not receiving$/m);
        assert.match(receivers, /^SYSLOG tcp :514 ✓ listening/m);
        const recv = page.locator(".ev-src a", { hasText: "Received from devices" });
        assert.match(await recv.locator(".ev-warn").getAttribute("aria-label"), /^1 listener not bound since /);
        const traps = page.locator(".ev-pills a", { hasText: "Traps" });
        assert.equal(await traps.locator(".ev-warn").count(), 1);
        await s.shot("held", page);
      });
    } finally {
      if (run) await run.stop();
      held.close();
    }
  });
});
