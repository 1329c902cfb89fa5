// The sensor page in the browser over a console run holding one seeded
// sensor with three instances, levels and a stretch without answers: the
// live "/sensor" route renders without a console error or a failed
// request, with its title bar, stat strip, chart and readings; the range
// links and the readings pager lead to pages that render too; the text
// size buttons store their choice.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const { startConsole, browserTest, closeBrowser } = require("./harness");

const DPID = 4000;

let run;
test.before(async () => {
  run = await startConsole({ seed: "sensor" });
});
test.after(async () => {
  await closeBrowser();
  if (run) await run.stop();
});

test("the sensor page renders a week of readings", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("mid");
    await page.goto(`${run.url}/sensor?dpid=${DPID}&range=7d`);
    await page.waitForSelector("#sd-hist-img");
    assert.equal(await page.locator("h1").innerText(), "CPU load");
    assert.equal(await page.title(), "CPU load — core & edge — Norvane");
    assert.equal(await page.locator(".nv-user").innerText(), run.accounts.mid.user);
    const stats = await page.locator(".sd-stat b").allInnerTexts();
    assert.deepEqual(stats, ["Average", "Maximum", "Alerts raised", "Thresholds"]);
    assert.match(await page.locator(".sd-stat").nth(3).innerText(), /80 %\s*\/\s*150 %/);
    assert.equal(await page.locator('[aria-label="History range"] a[aria-current="true"]').innerText(), "7 d");
    assert.ok((await page.locator("#sd-hist-img polyline").count()) >= 2, "the line breaks at the stretch without answers");
    // the stretch is one red hatched span whose tooltip says why
    const label = await page.locator("#sd-hist-img").getAttribute("aria-label");
    assert.match(label, /no-response/i, label);
    assert.equal(await page.locator('#sd-hist-img [data-sd-level]').count(), 2);
    // The chart is laid out at the plot's full width and 200 px high.
    const box = await page.locator("#sd-hist-img").boundingBox();
    assert.ok(box.width > 400 && Math.round(box.height) === 200, JSON.stringify(box));
    assert.equal(await page.locator(".st-table tbody tr").count(), 100);
    assert.equal(await page.locator("[aria-label='Readings pages'] a[href]", { hasText: "Older" }).count(), 1);
    assert.equal(await page.locator('a.st-btn[href^="/api/sensor.csv?dpid=4000"]').count(), 1);
    await s.shot("sensor-7d", page);

    await page.locator("[aria-label='Readings pages'] a[href]", { hasText: "Older" }).click();
    await page.waitForSelector("[aria-label='Readings pages'] a[href]:has-text('Newer')");
    assert.match(await page.locator("#readings-count").innerText(), /^Readings 101 to \d+ of \d+ in the range ending \d\d \w{3} [\d:]+, newest first/);
    assert.equal(await page.locator("[aria-label='Readings pages, below the table'] a[href]", { hasText: "Newer" }).count(), 1);

    await page.locator(".dd-range a", { hasText: "24 h" }).click();
    await page.waitForSelector('.dd-range a[aria-current="true"]:has-text("24 h")');
    assert.equal(await page.locator("#sd-hist-img").count(), 1);
  });
});

test("the thresholds dialog saves through the live API, refuses bad levels and resets", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("mid");
    await page.goto(`${run.url}/sensor?dpid=${DPID}&range=7d`);
    const opener = page.locator("[data-sd-open]");
    await opener.click();
    const dlg = page.locator("[data-sd-dialog]");
    await dlg.waitFor({ state: "visible" });
    assert.equal(await page.evaluate(() => !!document.activeElement.closest("[data-sd-dialog]")), true);
    // Tab from the last control comes back to the first
    await page.locator("[data-sd-dialog] button[type=submit]").focus();
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.id), "sd-dir");
    await page.keyboard.press("Escape");
    await dlg.waitFor({ state: "hidden" });
    assert.equal(await page.evaluate(() => document.activeElement.hasAttribute("data-sd-open")), true);

    await opener.click();
    assert.equal(await page.locator("#sd-warn").inputValue(), "80");
    await page.locator("#sd-warn").fill("90");
    await page.locator("#sd-crit").fill("85");
    await page.locator("[data-sd-dialog] button[type=submit]").click();
    await page.waitForFunction(() => document.querySelector("[data-sd-msg]").textContent.length > 0);
    assert.equal(await page.locator("[data-sd-msg]").innerText(),
      "the warning value must be on the safe side of the critical value");
    assert.equal(await dlg.isVisible(), true);

    await page.locator("#sd-warn").fill("70");
    await page.locator("#sd-crit").fill("140");
    await page.locator("#sd-unw").fill("2.5");
    await page.locator("#sd-unc").fill("4");
    await Promise.all([page.waitForEvent("load"), page.locator("[data-sd-dialog] button[type=submit]").click()]);
    await page.waitForSelector(".sd-stats");
    assert.match(await page.locator(".sd-stat").nth(3).innerText(), /70 %\s*\/\s*140 %/);
    assert.equal(await page.locator("#sd-hist-img [data-sd-level]").count(), 2);
    await s.shot("sensor-saved", page);
    await page.locator("[data-sd-open]").click();
    assert.equal(await page.locator("#sd-unw").inputValue(), "2.5");
    assert.equal(await page.locator("#sd-crit").inputValue(), "140");

    await Promise.all([page.waitForEvent("load"), page.locator("[data-sd-reset]").click()]);
    await page.waitForSelector(".sd-stats");
    assert.equal(await page.locator("#sd-hist-img [data-sd-level]").count(), 0);
  });
});

test("the text size buttons store the choice and the next page keeps it", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("junior");
    await page.goto(`${run.url}/sensor?dpid=${DPID}`);
    await page.locator('[data-textsize="large"]').click();
    assert.equal(await page.locator('[data-textsize="large"]').getAttribute("aria-pressed"), "true");
    assert.equal(await page.evaluate(() => localStorage.getItem("nv.textsize")), "large");
    await page.reload();
    assert.equal(await page.evaluate(() => document.documentElement.style.fontSize), "112.5%");
    assert.equal(await page.locator('[data-textsize="normal"]').getAttribute("aria-pressed"), "false");
  });
});

test("a sensor that does not exist says so with a way back", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("junior");
    await page.goto(`${run.url}/sensor?dpid=987654`);
    assert.match(await page.locator("main p").innerText(), /^Sensor not found\./);
    assert.equal(await page.locator("main p a").getAttribute("href"), "/devices");
  });
});
