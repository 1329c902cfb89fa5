// The threshold editor and the sensor page's dialog in the browser over a
// console run holding one seeded sensor (three instances, levels 80 and
// 150): the editor renders without a console error, its echo follows what
// is typed through NV.fmtValue, which gives the server's texts for the
// whole shared table of cases; save, a refused form and reset show their
// banners and the sensor page follows them; a junior's save is refused
// with the "Not permitted" page; the sensor page's dialog saves sensor
// levels with unusual sigma, then one instance's levels, through the live
// API.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const fs = require("node:fs");
const path = require("node:path");
const { startConsole, browserTest, closeBrowser } = require("./harness");

const DID = 40;
const DPID = 4000;
const EDITOR = `/device/threshold?did=${DID}&dpid=${DPID}`;

let run;
test.before(async () => {
  run = await startConsole({ seed: "sensor" });
});
test.after(async () => {
  await closeBrowser();
  if (run) await run.stop();
});

function cases(name = "fmt_value_cases.tsv") {
  const file = path.join(__dirname, "..", "pages", "golden", name);
  return fs.readFileSync(file, "utf8").split("\n").filter((l) => l && l[0] !== "#").map((l) => l.split("\t"));
}

test("the editor shows the levels in force and echoes what is typed", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("mid");
    await page.goto(run.url + EDITOR);
    assert.equal(await page.locator("h1").innerText(), "Edit thresholds");
    assert.equal(await page.title(), "Thresholds — CPU load · Norvane");
    assert.match(await page.locator(".ctx").innerText(), /^CPU load · seedload · % · core & edge$/);
    assert.equal(await page.locator("#warn").inputValue(), "80");
    assert.equal(await page.locator("#crit").inputValue(), "150");
    assert.equal(await page.locator("#warn-echo").innerText(), "= 80 %");
    assert.equal(await page.locator(".banner").innerText(),
      "This parameter has a custom threshold for this device.");
    await page.locator("#warn").fill("92.25");
    assert.equal(await page.locator("#warn-echo").innerText(), "= 92.3 %");
    await page.locator("#warn").fill("");
    assert.equal(await page.locator("#warn-echo").innerText(), "");
    await page.locator("#warn").fill("80");
    // the console script formats like the server over the shared table
    const wrong = await page.evaluate((all) => all
      .map(([unit, value, want]) => [unit, value, want, window.NV.fmtValue(Number(value), unit)])
      .filter((c) => c[2] !== c[3]), cases());
    assert.deepEqual(wrong, []);
    // and writes times as the server does (the table is in UTC: offset 0)
    const wrongTimes = await page.evaluate((all) => all
      .map(([t, parts, want]) => [t, parts, want, window.NV.timeText(Number(t), parts, 0)])
      .filter((c) => c[2] !== c[3]), cases("time_text_cases.tsv"));
    assert.deepEqual(wrongTimes, []);
    await s.shot("threshold-editor", page);
  });
});

test("save, a refused form and reset show their banners and the sensor page follows", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("mid");
    await page.goto(run.url + EDITOR);
    await page.locator("#warn").fill("70");
    await page.locator("#crit").fill("140");
    await page.locator("#dur").fill("60");
    await Promise.all([page.waitForEvent("load"), page.locator("button[value=save]").click()]);
    assert.equal(await page.locator(".banner.ok").innerText(),
      "Saved. This device now uses a custom threshold for this parameter.");
    assert.equal(await page.locator("#warn").inputValue(), "70");
    assert.equal(await page.locator("#dur").inputValue(), "60");
    await s.shot("threshold-saved", page);
    const sensor = await page.context().newPage();
    s.watch(sensor);
    await sensor.goto(`${run.url}/sensor?dpid=${DPID}&range=24h`);
    assert.match(await sensor.locator(".sd-stat").nth(3).innerText(), /70 %\s*\/\s*140 %/);
    await sensor.close();

    await page.locator("#warn").fill("150");
    await page.locator("#crit").fill("100");
    await Promise.all([page.waitForEvent("load"), page.locator("button[value=save]").click()]);
    assert.equal(await page.locator(".banner.err").innerText(),
      "For an \"above\" threshold, critical must be at or above warning.");
    assert.equal(await page.locator("#warn").inputValue(), "70", "the stored value is shown again");
    await s.shot("threshold-refused", page);

    await Promise.all([page.waitForEvent("load"), page.locator("button[value=reset]").click()]);
    assert.equal(await page.locator(".banner.info").innerText(),
      "Reset. This parameter now uses the inherited default threshold.");
    assert.equal(await page.locator("#warn").inputValue(), "");
    assert.equal(await page.locator("button[value=reset]").count(), 0);
    assert.equal(await page.locator("a.back").getAttribute("href"), `/device?did=${DID}`);
  });
});

test("a junior may look but a save gets the Not permitted page", async (t) => {
  await browserTest(t, run, async (s) => {
    s.expectStatus("/device/threshold", 403);
    const page = await s.signIn("junior");
    await page.goto(run.url + EDITOR);
    await page.locator("#warn").fill("10");
    await Promise.all([page.waitForEvent("load"), page.locator("button[value=save]").click()]);
    assert.equal(await page.locator("h1").innerText(), "Not permitted");
    const back = await page.context().newPage();
    s.watch(back);
    await back.goto(run.url + EDITOR);
    assert.notEqual(await back.locator("#warn").inputValue(), "10");
  });
});

test("the sensor page's dialog saves sensor levels with sigma, then one instance's", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("mid");
    await page.goto(`${run.url}/sensor?dpid=${DPID}&range=24h`);
    await page.locator("[data-sd-open]").click();
    await page.locator("#sd-warn").fill("60");
    await page.locator("#sd-crit").fill("120");
    await page.locator("#sd-unw").fill("2");
    await page.locator("#sd-unc").fill("3.5");
    await Promise.all([page.waitForEvent("load"), page.locator("[data-sd-save]").click()]);
    await page.waitForSelector(".sd-stats");
    assert.match(await page.locator(".sd-stat").nth(3).innerText(), /60 %\s*\/\s*120 %/);

    // The page's chosen instance is the dialog's: its own values only, in
    // the sensor's direction and sustain times.
    await page.goto(`${run.url}/sensor?dpid=${DPID}&range=24h&inst=c%26d`);
    await page.locator("[data-sd-open]").click();
    assert.equal(await page.locator("#sd-inst").inputValue(), "c&d");
    assert.equal(await page.locator("#sd-unw").isDisabled(), true, "an instance has no unusual values of its own");
    assert.equal(await page.locator("#sd-dir").isDisabled(), true);
    await page.locator("#sd-warn").fill("40");
    await page.locator("#sd-crit").fill("45");
    const [request] = await Promise.all([
      page.waitForRequest((r) => r.url().endsWith("/api/sensor/threshold/save")),
      page.waitForEvent("load"),
      page.locator("[data-sd-save]").click(),
    ]);
    const posted = new URLSearchParams(request.postData());
    assert.equal(posted.get("inst"), "c&d");
    assert.equal(posted.has("unw"), false);
    await page.waitForSelector(".sd-stats");
    await page.locator("[data-sd-open]").click();
    assert.equal(await page.locator("#sd-warn").inputValue(), "40");
    assert.equal(await page.locator("#sd-crit").inputValue(), "45");
    await s.shot("sensor-instance-levels", page);
    // the sensor's own levels stay as they were saved
    await page.goto(`${run.url}/sensor?dpid=${DPID}&range=24h`);
    assert.match(await page.locator(".sd-stat").nth(3).innerText(), /60 %\s*\/\s*120 %/);
    await page.locator("[data-sd-open]").click();
    assert.equal(await page.locator("#sd-unc").inputValue(), "3.5");
  });
});
