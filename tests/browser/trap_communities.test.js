// SNMP notifications sent with the network's own community reach the events
// of a running console: a senior sees norvand.cnf's list and saves a list of
// its own on the settings page (a list with a line break is refused with its
// sentence), kept sealed in the database and never logged; a trap with a
// saved community, and one with the community of the global SNMP
// credential, become TRAP events, one with another community does not.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { startConsole, browserTest, closeBrowser, sleep } = require("./harness");

function trap(community, oid) {
  execFileSync("snmptrap", ["-v", "2c", "-c", community, "127.0.0.1:162", "", oid],
    { env: Object.assign({}, process.env, { MIBS: "" }) });
}

// The TRAP events' messages on /api/events ("SNMP trap coldStart").
async function trapMessages(page) {
  const rows = await page.evaluate(async () => (await (await fetch("/api/events?limit=500")).json()).events);
  return (rows || []).filter((e) => e.kind === 2).map((e) => e.message);
}

// Sends the trap again every 3 s until its event is there (two minutes at
// most): the listener reads the saved lists again at most every 10 s.
async function sendUntilStored(page, community, oid, message) {
  const until = Date.now() + 120000;
  for (;;) {
    trap(community, oid);
    for (let i = 0; i < 12; i++) {
      if ((await trapMessages(page)).includes(message)) return;
      await sleep(250);
    }
    if (Date.now() > until) throw new Error("no TRAP event " + oid + " with the community " + community);
  }
}

test.describe("trap communities", () => {
  test.after(async () => {
    await closeBrowser();
  });

  test("saved and credential communities are accepted, others dropped", async (t) => {
    const run = await startConsole({ seed: "empty" });
    try {
      await run.waitForOutput("[receivers] snmptrap started");
      await browserTest(t, run, async (s) => {
        const page = await s.signIn("senior");
        await page.goto(run.url + "/settings#st-events");
        const conf = page.locator("[data-st-trapc-conf]");
        await conf.filter({ hasText: "From norvand.cnf:" }).waitFor({ timeout: 60000 });
        assert.match(await conf.innerText(), /^From norvand\.cnf: \S+/);

        const input = page.locator("[data-st-trapc]");
        const msg = page.locator("[data-st-trapc-msg]");
        await input.fill("ops-Tr4p ,, lab");
        await page.click("[data-st-trapc-save]");
        await msg.filter({ hasText: "Trap communities saved." }).waitFor({ timeout: 60000 });
        assert.equal(await input.inputValue(), "ops-Tr4p, lab");
        await s.shot("trap-communities-saved", page);
        // Sealed at rest: the database files and the output never hold it.
        assert.ok(fs.existsSync(path.join(run.home, "mynv.db")));
        for (const name of ["mynv.db", "mynv.db-wal"]) {
          const file = path.join(run.home, name);
          if (!fs.existsSync(file)) continue;
          assert.ok(!fs.readFileSync(file).includes("ops-Tr4p"), name + " holds the community");
        }
        assert.ok(!run.output().includes("ops-Tr4p"), "the output names the community");

        // Refused with its sentence, the saved list unchanged.
        const refused = await page.evaluate(async () => {
          const r = await fetch("/api/trapcommunities/save", { method: "POST",
            headers: { "Content-Type": "application/x-www-form-urlencoded" },
            body: "communities=" + encodeURIComponent("a\nb") });
          return r.json();
        });
        assert.equal(refused.ok, false);
        assert.equal(refused.message, "A community may not hold a control character or a line break.");
        await page.reload();
        await conf.filter({ hasText: "From norvand.cnf:" }).waitFor({ timeout: 60000 });
        assert.equal(await input.inputValue(), "ops-Tr4p, lab");

        // The global SNMP credential, as discovery's operator saved it.
        const saved = await page.evaluate(async () => {
          const r = await fetch("/api/snmp/global", { method: "POST",
            headers: { "Content-Type": "application/x-www-form-urlencoded" },
            body: "version=v2c&community=net-Gl0bal" });
          return r.json();
        });
        assert.equal(saved.ok, true, JSON.stringify(saved));

        trap("wrong-one", "1.3.6.1.6.3.1.1.5.4");
        await sendUntilStored(page, "lab", "1.3.6.1.6.3.1.1.5.1", "SNMP trap coldStart");
        await sendUntilStored(page, "net-Gl0bal", "1.3.6.1.6.3.1.1.5.2", "SNMP trap warmStart");
        assert.ok(!(await trapMessages(page)).includes("SNMP trap linkUp"), "the other community's trap was stored");
        await page.goto(run.url + "/events");
        await page.waitForSelector("table.ev-t");
        await s.shot("trap-communities-events", page);
      });
    } finally {
      await run.stop();
    }
  });
});
