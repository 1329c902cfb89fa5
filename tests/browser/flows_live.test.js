// The flows page against a live console fed by softflowd (NetFlow v9 from
// a capture written at test time), in the test's loopback-only namespace:
// the exporter arrives as a sender that is not a flow source; a junior sees
// it without buttons, a mid enables it and its next export fills the
// listener line, the exporter row, the talkers and the heat strips; a
// senior sets its sampling rate; the requests the script makes follow the
// pickers; seventy senders that are no device, twice over, fill the list of
// 64 and the rest are counted once each.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const path = require("node:path");
const dgram = require("node:dgram");
const { execFileSync } = require("node:child_process");
const { startConsole, browserTest, closeBrowser } = require("./harness");

const ROOT = path.resolve(__dirname, "..", "..");

function exportCapture(run) {
  const capture = path.join(run.dir, "capture.pcap");
  execFileSync("/usr/bin/python3", [path.join(ROOT, "tests/norvand/write_traffic_capture.py"), capture]);
  execFileSync("timeout", ["60", "softflowd", "-r", capture, "-n", "127.0.0.1:2055", "-v", "9", "-c", "none",
    "-p", path.join(run.dir, "sf.pid"), "-d"], { stdio: "ignore" });
}

// One NetFlow v5 datagram of one record (10.77.0.1 to 10.2.0.9, TCP 443,
// DSCP 46) from 127.0.0.3 (or from), a sender that is no device.
function sendV5(seq, from) {
  const now = Math.floor(Date.now() / 1000);
  const b = Buffer.alloc(24 + 48);
  b.writeUInt16BE(5, 0);
  b.writeUInt16BE(1, 2);
  b.writeUInt32BE(100000, 4);
  b.writeUInt32BE(now, 8);
  b.writeUInt32BE(seq, 16);
  b.set([10, 77, 0, 1], 24);
  b.set([10, 2, 0, 9], 28);
  b.writeUInt16BE(1, 36);
  b.writeUInt16BE(2, 38);
  b.writeUInt32BE(3, 40);
  b.writeUInt32BE(30000, 44);
  b.writeUInt32BE(99000, 48);
  b.writeUInt32BE(99900, 52);
  b.writeUInt16BE(40000, 56);
  b.writeUInt16BE(443, 58);
  b[62] = 6;
  b[63] = 46 << 2;
  return new Promise((resolve, reject) => {
    const s = dgram.createSocket("udp4");
    s.on("error", reject);
    s.bind({ address: from || "127.0.0.3", port: 0 }, () => {
      s.send(b, 2055, "127.0.0.1", (err) => {
        s.close();
        if (err) reject(err); else resolve();
      });
    });
  });
}

// Four weeks of hour rows of 127.0.0.1 before a minute floor a day ago,
// busier in working hours, as the hourly history keeps them.
function weekSql() {
  const hour = Math.floor(Date.now() / 3600000) * 3600;
  const floor = hour - 86400;
  const since = floor - 27 * 86400;
  let sql = "CREATE TABLE IF NOT EXISTS nv_flow_meta (k TEXT NOT NULL PRIMARY KEY, v INTEGER NOT NULL);" +
    "CREATE TABLE IF NOT EXISTS nv_flow_hour_exporter (bucket_ts INTEGER NOT NULL, pbid INTEGER NOT NULL, " +
    "src INTEGER NOT NULL, exporter_ip TEXT NOT NULL, bytes INTEGER NOT NULL, packets INTEGER NOT NULL, " +
    "minutes INTEGER NOT NULL, period_s INTEGER NOT NULL);" +
    `INSERT OR REPLACE INTO nv_flow_meta (k, v) VALUES ('minute_floor', ${floor}), ('rollup_since', ${since}), ` +
    `('rollup_until', ${floor});BEGIN;`;
  for (let t = since; t < floor; t += 3600) {
    const h = new Date(t * 1000).getUTCHours();
    const bytes = (h >= 8 && h < 18 ? 50000000 : 5000000) + (t % 7) * 1000;
    sql += `INSERT INTO nv_flow_hour_exporter VALUES (${t}, 0, 0, '127.0.0.1', ${bytes}, ${bytes / 1000}, 60, 3600);`;
  }
  return sql + "COMMIT;";
}

test.describe("the flows page with a live exporter", () => {
  let run;
  test.before(async () => {
    run = await startConsole({ seed: "flows", flowsSql: weekSql() });
    exportCapture(run);
    await sendV5(1);
    await run.waitForOutput("[flow] flow data is arriving from 127.0.0.3", 60000);
  });
  test.after(async () => {
    await closeBrowser();
    if (run) await run.stop();
  });

  test("a junior sees the unknown sender without buttons", async (t) => {
    await browserTest(t, run, async (s) => {
      const page = await s.signIn("junior");
      await page.goto(run.url + "/flows");
      const sender = page.locator('[data-fl-unknown] li[data-fl-sender="127.0.0.3"]');
      await sender.waitFor({ timeout: 60000 });
      assert.equal(await page.locator("[data-fl-unknown] h3").innerText(),
        "Flow data is arriving from senders that are not enabled flow sources");
      assert.equal(await sender.locator("button").count(), 0);
      assert.equal(await page.locator("[data-fl-exp-rows] button, [data-fl-exp-rows] input").count(), 0);
      await s.shot("flows-live-junior", page);
    });
  });

  test("a mid enables the sender and its next export is analysed", async (t) => {
    await browserTest(t, run, async (s) => {
      const page = await s.signIn("mid");
      await page.goto(run.url + "/flows");
      const sender = page.locator('[data-fl-unknown] li[data-fl-sender="127.0.0.3"]');
      await sender.waitFor({ timeout: 60000 });
      await sender.locator("button[data-fl-enable]").click();
      await page.locator("[data-fl-unknown] [data-fl-msg]").filter({ hasText: "Enabled: 127.0.0.3 is a monitored device now" })
        .waitFor({ timeout: 30000 });
      exportCapture(run);
      await sendV5(2);
      // the sender's next export is analysed: its talker shows once the
      // minute is written
      const rows = page.locator("[data-flp-rows] tr");
      const enabled = page.locator("[data-flp-rows] td", { hasText: "10.77.0.1" });
      const deadline = Date.now() + 150000;
      while ((await enabled.count()) === 0 && Date.now() < deadline) {
        await page.waitForTimeout(5000);
        await page.locator("[data-flp-refresh]").click();
        await page.waitForTimeout(1000);
      }
      assert.ok((await enabled.count()) > 0, "the enabled sender's talker is not listed");
      assert.ok((await rows.count()) <= 25);
      assert.match(await page.locator("[data-fl-listen]").innerText(), /NETFLOW :2055 \u2713 listening since \d\d:\d\d/);
      await page.locator("[data-fl-src-rows] td", { hasText: "Receiving" }).first().waitFor({ timeout: 30000 });
      assert.ok((await page.locator("[data-flp-heat-exp-strips] .fl-strip").count()) >= 1);
      // the week profile shows the four weeks of the hourly history
      assert.ok((await page.locator('[data-flp-heat-wk-host] [data-flp-wk-cell="value"]').count()) >= 160);
      // a run of a minute, network-blind with loopback alone, whose
      // listeners listen: the collector is observing
      assert.match(await page.locator("[data-flp-cov]").innerText(), /collector observing/);
      assert.ok((await page.locator("[data-flp-dscp-rows] td", { hasText: "EF" }).count()) >= 1);
      await page.locator("[data-flp-rows] button[data-flp-open]").first().click();
      await page.locator("[data-flp-conv-rows] tr").first().waitFor({ timeout: 30000 });
      await s.shot("flows-live-mid", page);
    });
  });

  test("a senior sets the sampling rate and the pickers ask their steps", async (t) => {
    await browserTest(t, run, async (s) => {
      const page = await s.signIn("senior");
      const heats = [];
      page.on("request", (req) => { if (req.url().includes("/api/flows/heat?")) heats.push(req.url()); });
      await page.goto(run.url + "/flows?exporter=10.1.1.3&pbid=x");
      assert.equal(await page.locator("#flp-exporter").inputValue(), "10.1.1.3");
      const row = page.locator('[data-fl-exp-rows] tr[data-fl-exp="127.0.0.1"]');
      await row.waitFor({ timeout: 30000 });
      await row.locator("input").fill("10");
      await row.locator("button[data-fl-sampling-set]").click();
      await page.locator('[data-fl-exp-rows] tr[data-fl-exp="127.0.0.1"] [data-fl-sampling]', { hasText: "1 in 10" })
        .waitFor({ timeout: 30000 });
      assert.ok(heats.every((u) => !u.includes("pbid=")), heats.join("\n"));
      assert.ok(heats.some((u) => u.includes("exporter=10.1.1.3")), heats.join("\n"));
      heats.length = 0;
      await page.selectOption("#flp-range", "604800");
      await page.waitForTimeout(1500);
      assert.ok(heats.length > 0 && heats.every((u) => u.includes("step=3600")), heats.join("\n"));
      heats.length = 0;
      await page.selectOption("#flp-range", "7776000");
      await page.waitForTimeout(1500);
      assert.ok(heats.length > 0 && heats.every((u) => u.includes("step=86400")), heats.join("\n"));
      await s.shot("flows-live-senior", page);
    });
  });

  test("seventy unknown senders, each seen twice, are 64 listed and 6 more", async (t) => {
    await browserTest(t, run, async (s) => {
      // each round goes past the list's 64, so the list drops every sender
      // once and takes it back: the rest are still six senders
      for (let round = 0; round < 2; ++round)
        for (let i = 1; i <= 70; ++i) await sendV5(100 + round * 70 + i, `127.0.5.${i}`);
      const page = await s.signIn("junior");
      const more = page.locator("[data-fl-unknown] [data-fl-unknown-more]");
      const deadline = Date.now() + 60000;
      for (;;) {
        await page.goto(run.url + "/flows");
        await page.locator("[data-fl-unknown]").waitFor({ timeout: 60000 });
        if (((await more.count()) > 0 && /\b6 more/.test(await more.innerText())) || Date.now() > deadline) break;
        await page.waitForTimeout(1000);
      }
      assert.equal(await more.innerText(), "\u2026 and 6 more senders not listed (the list keeps the 64 seen last)");
      assert.equal(await page.locator("[data-fl-unknown] li[data-fl-sender]").count(), 64);
      await more.scrollIntoViewIfNeeded();
      await s.shot("flows-live-unknown-more", page);
    });
  });

  test("a dashboard's flow widgets show the talkers and the hourly lines", async (t) => {
    await browserTest(t, run, async (s) => {
      const page = await s.signIn("senior");
      const post = (button) => Promise.all([page.waitForNavigation(), page.click(button)]);
      await page.goto(run.url + "/dash");
      await page.fill("input[name=dname]", "Flows wall");
      await post("button[value=create]");
      const href = await page.locator("a.nv-rowlink", { hasText: "Flows wall" }).getAttribute("href");
      const id = Number(/id=(\d+)/.exec(href)[1]);
      await page.goto(`${run.url}/dash/edit?id=${id}`);
      while ((await page.locator("button[value='rm:0']").count()) > 0) await post("button[value='rm:0']");
      for (const w of [{ type: "toptalkers", hours: "3" }, { type: "flowheat", hours: "30" }]) {
        await page.selectOption("select[name=n_type]", w.type);
        await page.selectOption("select[name=n_slot]", "left");
        await page.fill("input[name=n_hours]", w.hours);
        await post("button[value=add]");
      }
      await page.goto(`${run.url}/dash?id=${id}`);
      const ips = await page.locator(".dashw-talkers .dashw-ip").allInnerTexts();
      assert.ok(ips.includes("10.77.0.1"), ips.join(" "));
      assert.match(await page.locator(".dashw-talkers").innerText(), /read from this server\u2019s flow records/);
      assert.ok((await page.locator(".dashw-flowheat .dashw-fh-line").count()) >= 1);
      assert.ok((await page.locator(".dashw-flowheat .nv-heat-cell.lv4").count()) >= 1);
      await s.shot("flows-live-dashboard", page);
    });
  });
});
