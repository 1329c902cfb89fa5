// The flows page over the country database the set-up installs beside
// norvand (scripts/prepare.d/country.sh): public talkers are placed in their
// countries by name; with All exporters a talker that three exporters saw
// says "sum over 3 exporters" with the busiest one's figure, and picking an
// exporter counts it once; the countries name their database's date; an
// address's conversations say what lies beyond the list; an empty week
// profile says when it fills. The minute rows are written into flows.db
// before the console starts.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const fs = require("node:fs");
const path = require("node:path");
const { startConsole, browserTest, closeBrowser } = require("./harness");

const COUNTRIES = path.join(path.dirname(process.env.NV_NORVAND || ""), "dbip-country-lite.mmdb");

// Minute rows of the last minutes: 81.2.69.1 seen by three exporters,
// 8.8.8.8 by one, each with its conversations (the minute kept two of
// 8.8.8.8's three).
function minuteSql() {
  const m = Math.floor(Date.now() / 60000) * 60 - 300;
  const table = (name, columns) => `CREATE TABLE IF NOT EXISTS ${name} (${columns});`;
  let sql = table("nv_flow_talker", "bucket_ts INTEGER NOT NULL, exporter_ip TEXT NOT NULL, addr TEXT NOT NULL, " +
    "bytes INTEGER NOT NULL, packets INTEGER NOT NULL, pbid INTEGER NOT NULL DEFAULT 0") +
    table("nv_flow_conv", "bucket_ts INTEGER NOT NULL, exporter_ip TEXT NOT NULL, src TEXT NOT NULL, dst TEXT NOT " +
      "NULL, proto INTEGER NOT NULL, dst_port INTEGER NOT NULL, bytes INTEGER NOT NULL, packets INTEGER NOT NULL, " +
      "dscp INTEGER NOT NULL DEFAULT 0, pbid INTEGER NOT NULL DEFAULT 0");
  for (const [exporter, bytes] of [["127.0.0.1", 16000000], ["127.0.0.2", 17000000], ["127.0.0.3", 15000000]]) {
    sql += `INSERT INTO nv_flow_talker VALUES (${m}, '${exporter}', '81.2.69.1', ${bytes}, ${bytes / 1000}, 0);`;
    sql += `INSERT INTO nv_flow_conv VALUES (${m}, '${exporter}', '81.2.69.1', '10.2.0.1', 6, 443, ${bytes}, ${bytes / 1000}, 0, 0);`;
  }
  sql += `INSERT INTO nv_flow_talker VALUES (${m}, '127.0.0.1', '8.8.8.8', 9000000, 9000, 0);`;
  sql += `INSERT INTO nv_flow_conv VALUES (${m}, '127.0.0.1', '8.8.8.8', '10.2.0.1', 17, 53, 5000000, 5000, 0, 0);`;
  sql += `INSERT INTO nv_flow_conv VALUES (${m}, '127.0.0.1', '8.8.8.8', '10.2.0.2', 17, 53, 3000000, 3000, 0, 0);`;
  return sql;
}

let run;
test.before(async () => {
  if (!fs.existsSync(COUNTRIES)) return;
  run = await startConsole({ seed: "empty", flowsSql: minuteSql() });
});
test.after(async () => {
  await closeBrowser();
  if (run) await run.stop();
});

test("the installed country database names the countries of public talkers", async (t) => {
  if (!run) {
    if (process.env.CI === "true") assert.fail("no " + COUNTRIES + ": scripts/prepare.d/country.sh did not install it");
    t.skip("no country database beside norvand (scripts/prepare.d/country.sh installs it)");
    return;
  }
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("senior");
    await page.goto(run.url + "/flows");
    const rows = page.locator("[data-flp-rows] tr");
    await rows.filter({ hasText: "81.2.69.1" }).waitFor();
    assert.match(await rows.filter({ hasText: "81.2.69.1" }).innerText(), /United Kingdom/);
    assert.match(await rows.filter({ hasText: "8.8.8.8" }).innerText(), /United States/);
    const geo = page.locator("[data-flp-geo-rows]");
    await geo.filter({ hasText: "United Kingdom" }).waitFor();
    assert.match(await geo.innerText(), /United States/);
    // the panel names the country database's date, the API's release
    const answer = await page.evaluate(() =>
      fetch("/api/flows/talkers?limit=25&countries=1", { credentials: "same-origin" }).then((r) => r.json()));
    const [year, month, day] = answer.geo.release.split("-");
    const months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
    assert.equal(await page.locator("[data-flp-geo-credit]").innerText(),
      `Countries from the country database of ${day} ${months[+month - 1]} ${year}.`);
    // three exporters' view of one address, summed, with the busiest one's figure
    const uk = rows.filter({ hasText: "81.2.69.1" });
    assert.match(await uk.locator("[data-flp-summed-row]").innerText(),
      /^sum over 3 exporters; busiest 16\.2 MB \(127\.0\.0\.2\)$/);
    assert.match(await page.locator("[data-flp-summed]").innerText(), /counted once by each of them/);
    assert.equal(await rows.filter({ hasText: "8.8.8.8" }).locator("[data-flp-summed-row]").count(), 0);
    // the week profile has no finished hour yet: it says when it fills
    await page.locator("[data-flp-heat-wk-say]").filter({ hasText: "fills hour by hour" }).waitFor();
    await s.shot("flows-countries", page);
    // one address's conversations
    await rows.filter({ hasText: "8.8.8.8" }).getByRole("button", { name: "Detail" }).click();
    await page.locator("[data-flp-conv-rows] tr").first().waitFor();
    assert.equal(await page.locator("[data-flp-conv-rows] tr").count(), 2);
    const beyond = page.locator("[data-flp-conv-beyond]");
    await beyond.filter({ hasText: "Beyond the cap, not shown: 976.6 KB this address sent" }).waitFor();
    await s.shot("flows-address-beyond", page);
    // one exporter picked: nothing is summed
    await page.goto(run.url + "/flows?exporter=127.0.0.2");
    await rows.filter({ hasText: "81.2.69.1" }).waitFor();
    assert.match(await rows.filter({ hasText: "81.2.69.1" }).innerText(), /16\.2 MB/);
    assert.equal(await page.locator("[data-flp-summed]").isHidden(), true);
    assert.equal(await page.locator("[data-flp-summed-row]").count(), 0);
  });
});
