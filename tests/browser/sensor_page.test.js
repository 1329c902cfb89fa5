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

    // The Older link keeps the page's end as its anchor; an anchor still
    // the server's present second reads as the present range, so the click
    // waits for the clock to pass it.
    const older = page.locator("[aria-label='Readings pages'] a[href]", { hasText: "Older" });
    const anchor = Number(new URL(await older.getAttribute("href"), run.url).searchParams.get("anchor"));
    assert.ok(anchor > 0, "the Older link carries the page's end");
    await page.waitForFunction((a) => Date.now() / 1000 >= a + 1, anchor, { timeout: 30000 });
    await older.click();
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
    const dlg = page.locator("[data-sd-dlg]");
    await dlg.waitFor({ state: "visible" });
    assert.equal(await dlg.getAttribute("class"), "sd-dlg-wrap open");
    assert.equal(await page.evaluate(() => !!document.activeElement.closest("[data-sd-dlg]")), true);
    // Tab from the last control comes back to the first, the close button
    await page.locator("[data-sd-save]").focus();
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.hasAttribute("data-sd-close")), true);
    await page.keyboard.press("Escape");
    await dlg.waitFor({ state: "hidden" });
    assert.equal(await page.evaluate(() => document.activeElement.hasAttribute("data-sd-open")), true);

    await opener.click();
    assert.equal(await page.locator("#sd-warn").inputValue(), "80");
    assert.equal(await page.locator("#sd-warn-echo").innerText(), "= 80 %");
    assert.equal(await page.locator("#sd-dir").inputValue(), "gt");
    assert.match(await page.locator(".sd-info").innerText(), /The warning value must be below the critical value\./);
    assert.deepEqual(await page.locator("#sd-warn-dur option").allInnerTexts(),
      ["one poll", "1 minute", "5 minutes", "15 minutes", "1 hour"]);
    await page.locator("#sd-warn").fill("90");
    assert.equal(await page.locator("#sd-warn-echo").innerText(), "= 90 %", "the echo follows the typing");
    await page.locator("#sd-crit").fill("85");
    await page.locator("[data-sd-save]").click();
    await page.waitForFunction(() => document.querySelector("[data-sd-msg]").textContent.length > 0);
    assert.equal(await page.locator("[data-sd-msg]").innerText(),
      "The warning value must be on the safe side of the critical value.");
    assert.equal(await page.locator("[data-sd-msg]").getAttribute("class"), "st-result st-fail");
    assert.equal(await page.locator("[data-sd-save]").isDisabled(), false, "enabled again after a refusal");
    assert.equal(await dlg.isVisible(), true);

    await page.locator("#sd-warn").fill("70");
    await page.locator("#sd-crit").fill("140");
    await page.locator("#sd-crit-dur").selectOption("300");
    await page.locator("#sd-unw").fill("2.5");
    await page.locator("#sd-unc").fill("4");
    const [request] = await Promise.all([
      page.waitForRequest((r) => r.url().endsWith("/api/sensor/threshold/save")),
      page.waitForEvent("load"),
      page.locator("[data-sd-save]").click(),
    ]);
    const posted = new URLSearchParams(request.postData());
    assert.deepEqual([...posted.keys()], ["dpid", "dir", "warn", "warn_dur", "crit", "crit_dur", "unusual", "unw", "unc"]);
    assert.equal(posted.get("crit_dur"), "300");
    await page.waitForSelector(".sd-stats");
    assert.match(await page.locator(".sd-stat").nth(3).innerText(), /70 %\s*\/\s*140 %/);
    assert.equal(await page.locator("#sd-hist-img [data-sd-level]").count(), 2);
    await s.shot("sensor-saved", page);
    await page.locator("[data-sd-open]").click();
    assert.equal(await page.locator("#sd-unw").inputValue(), "2.5");
    assert.equal(await page.locator("#sd-crit").inputValue(), "140");
    assert.equal(await page.locator("#sd-crit-dur").inputValue(), "300");

    await Promise.all([page.waitForEvent("load"), page.locator("[data-sd-reset]").click()]);
    await page.waitForSelector(".sd-stats");
    assert.equal(await page.locator("#sd-hist-img [data-sd-level]").count(), 0);
  });
});

test("one instance's levels: Applies to, the sensor's direction kept, and a lapsed sign-in", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("mid");
    await page.goto(`${run.url}/sensor?dpid=${DPID}&range=7d`);
    await page.locator("[data-sd-open]").click();
    const options = await page.locator("#sd-inst option").allInnerTexts();
    assert.equal(options[0], "every instance (this sensor's thresholds)");
    assert.ok(options.includes("c&d only"), options.join("|"));
    const reset = page.locator("[data-sd-reset]");
    await page.locator("#sd-warn").fill("1");
    assert.equal(await reset.innerText(), "Reset to type defaults");
    await page.locator("#sd-inst").selectOption("e");
    for (const id of ["#sd-dir", "#sd-warn-dur", "#sd-crit-dur", "#sd-unw", "#sd-unc"])
      assert.equal(await page.locator(id).isDisabled(), true, id);
    assert.equal(await reset.innerText(), "Use the sensor's thresholds for this instance");
    await s.shot("sensor-dialog-instance", page);

    // A pair for the other direction is refused by the server: the
    // instance is judged as its sensor is, above its levels.
    await page.locator("#sd-warn").fill("95");
    await page.locator("#sd-crit").fill("60");
    await page.locator("[data-sd-save]").click();
    await page.waitForFunction(() => document.querySelector("[data-sd-msg]").textContent.length > 0);
    assert.equal(await page.locator("[data-sd-msg]").innerText(),
      "The warning value must be on the safe side of the critical value.");

    // Back to every instance: the sensor's values and the fields again.
    await page.locator("#sd-inst").selectOption("");
    const every = page.locator("#sd-inst option").first();
    assert.equal(await page.locator("#sd-warn").inputValue(), await every.getAttribute("data-w"));
    assert.equal(await page.locator("#sd-crit").inputValue(), await every.getAttribute("data-c"));
    assert.equal(await page.locator("#sd-dir").isDisabled(), false);
    assert.equal(await reset.innerText(), "Reset to type defaults");

    // While a save is under way its button is disabled; a 401 answer
    // leads to the sign-in page.
    s.expectStatus("/api/sensor/threshold/save", 401);
    let release;
    const held = new Promise((r) => { release = r; });
    await page.route("**/api/sensor/threshold/save", async (route) => {
      await held;
      await route.fulfill({ status: 401, contentType: "application/json", body: "{\"ok\":false}" });
    });
    await page.locator("[data-sd-save]").click();
    assert.equal(await page.locator("[data-sd-save]").isDisabled(), true);
    release();
    await page.waitForURL(/\/login/);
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
