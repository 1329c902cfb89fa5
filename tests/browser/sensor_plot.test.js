// The sensor page's history plot and instance legend in the browser over a
// console run holding one seeded sensor with three instances: a drag lands
// on a custom window and Reset leaves it; pan and zoom move the window; the
// keyboard slider steps through the points and Enter shows that reading
// focused in the Readings table, as a click on a point does; the instance
// toggles, "only" and "Show all" hide and show the lines and keep the
// choice under "nv.sdinst.<dpid>".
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

function shown(url) {
  const u = new URL(url);
  return { from: Number(u.searchParams.get("from")), to: Number(u.searchParams.get("to")), url: u };
}

test("a drag zooms into a window, pan and zoom move it, Reset leaves it", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("mid");
    await page.goto(`${run.url}/sensor?dpid=${DPID}&range=7d`);
    const plot = page.locator("[data-sd-plot]");
    const t0 = Number(await plot.getAttribute("data-t0"));
    const t1 = Number(await plot.getAttribute("data-t1"));
    const box = await plot.boundingBox();
    await page.mouse.move(box.x + box.width * 0.25, box.y + 100);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.4, box.y + 110, { steps: 5 });
    await page.mouse.move(box.x + box.width * 0.5, box.y + 120, { steps: 5 });
    await Promise.all([page.waitForURL(/&from=\d+&to=\d+/), page.mouse.up()]);
    let w = shown(page.url());
    const expectFrom = t0 + (t1 - t0) * 0.25, expectTo = t0 + (t1 - t0) * 0.5;
    assert.ok(Math.abs(w.from - expectFrom) < (t1 - t0) * 0.01, `${w.from} near ${expectFrom}`);
    assert.ok(Math.abs(w.to - expectTo) < (t1 - t0) * 0.01, `${w.to} near ${expectTo}`);
    assert.equal(w.url.searchParams.get("range"), "7d");
    assert.equal(await page.locator('[aria-label="History range"] a[aria-current="true"]').count(), 0);
    assert.match(await page.locator('a.st-btn[href^="/api/sensor.csv"]').getAttribute("href"),
      new RegExp(`&from=${w.from}&to=${w.to}$`));
    await s.shot("sensor-zoomed", page);

    const len = w.to - w.from;
    await Promise.all([page.waitForURL((u) => shown(u.toString()).from !== w.from), page.locator("[data-sd-pl]").click()]);
    let p = shown(page.url());
    assert.equal(p.from, Math.round(w.from - len / 2));
    assert.equal(p.to, Math.round(w.to - len / 2));
    w = p;
    await Promise.all([page.waitForURL((u) => shown(u.toString()).from !== w.from), page.locator("[data-sd-zin]").click()]);
    p = shown(page.url());
    assert.equal(p.from, Math.round(w.from + len / 4));
    assert.ok(Math.abs((p.to - p.from) - len / 2) <= 1, `${p.to - p.from} is half of ${len}`);
    w = p;
    await Promise.all([page.waitForURL((u) => shown(u.toString()).from !== w.from), page.locator("[data-sd-zout]").click()]);
    p = shown(page.url());
    assert.ok(Math.abs((p.to - p.from) - 2 * (w.to - w.from)) <= 1);

    await Promise.all([page.waitForURL((u) => !u.toString().includes("from=")), page.locator(".sd-panzoom a", { hasText: "Reset" }).click()]);
    assert.equal(await page.locator('[aria-label="History range"] a[aria-current="true"]').innerText(), "7 d");
    assert.equal(await page.locator(".sd-panzoom .dis").innerText(), "Reset");
  });
});

test("the keyboard slider and a click show a reading focused in the table", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("mid");
    await page.goto(`${run.url}/sensor?dpid=${DPID}&range=24h`);
    const plot = page.locator("[data-sd-plot]");
    const max = Number(await plot.getAttribute("aria-valuemax"));
    assert.ok(max > 50, `${max} points`);
    assert.equal(await plot.getAttribute("aria-valuenow"), String(max));
    await plot.focus();
    assert.equal(await page.locator(".sd-tip").isVisible(), true);
    await page.keyboard.press("Home");
    assert.equal(await plot.getAttribute("aria-valuenow"), "0");
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowRight");
    assert.equal(await plot.getAttribute("aria-valuenow"), "2");
    await page.keyboard.press("PageUp");
    const jump = Math.max(1, Math.round((max + 1) / 10));
    assert.equal(await plot.getAttribute("aria-valuenow"), String(2 + jump));
    await page.keyboard.press("ArrowLeft");
    const index = 1 + jump;
    assert.equal(await plot.getAttribute("aria-valuenow"), String(index));
    assert.match(await plot.getAttribute("aria-valuetext"), /^[\d.,]+ % .* at \d\d [A-Z][a-z]{2} \d\d:\d\d:\d\d$/);
    const pts = (await plot.getAttribute("data-pts")).split(";");
    const at = pts[index].split(":")[0];
    await page.keyboard.press("Escape");
    assert.equal(await page.locator(".sd-tip").isVisible(), false);
    await Promise.all([page.waitForURL(new RegExp(`&at=${at}#reading-${at}$`)), page.keyboard.press("Enter")]);
    await page.waitForFunction((id) => document.activeElement && document.activeElement.id === id, `reading-${at}`);
    assert.equal(await page.locator(`#reading-${at}`).getAttribute("aria-current"), "true");
    await s.shot("sensor-reading-focused", page);

    // a click on the plot goes to the nearest point's reading
    await page.goto(`${run.url}/sensor?dpid=${DPID}&range=24h`);
    const box = await plot.boundingBox();
    const [t0, t1] = [Number(await plot.getAttribute("data-t0")), Number(await plot.getAttribute("data-t1"))];
    const target = Number(pts[Math.floor(pts.length / 2)].split(":")[0]);
    const x = box.x + (target - t0) / (t1 - t0) * box.width;
    await page.mouse.move(x, box.y + 100);
    assert.equal(await page.locator(".sd-tip").isVisible(), true);
    assert.match(await page.locator(".sd-tip").innerText(), /click to show this reading/);
    await Promise.all([page.waitForURL(/#reading-\d+$/), page.mouse.click(x, box.y + 100)]);
    const landed = Number(new URL(page.url()).hash.slice("#reading-".length));
    assert.ok(Math.abs(landed - target) <= 600, `${landed} near ${target}`);
    await page.waitForFunction((id) => document.activeElement && document.activeElement.id === id, `reading-${landed}`);
  });
});

test("instance toggles, only and Show all keep the choice under nv.sdinst", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("mid");
    await page.goto(`${run.url}/sensor?dpid=${DPID}&range=24h`);
    const key = `nv.sdinst.${DPID}`;
    assert.equal(await page.locator("[data-sd-line]").count(), 3);
    assert.deepEqual(await page.locator("[data-sd-inst-toggle]").allInnerTexts(), ["a b", "c&d", "e"]);
    // instance lines come in the palette's colours
    assert.equal(await page.locator('[data-sd-line="1"] polyline').first().getAttribute("stroke"), "#eb6834");
    await page.locator('[data-sd-inst-toggle="0"]').click();
    assert.equal(await page.locator('[data-sd-inst-toggle="0"]').getAttribute("aria-pressed"), "false");
    assert.equal(await page.locator('[data-sd-line="0"]').isVisible(), false);
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), key), "a b");
    await page.reload();
    assert.equal(await page.locator('[data-sd-line="0"]').isVisible(), false);
    assert.equal(await page.locator('[data-sd-inst-toggle="0"]').getAttribute("aria-pressed"), "false");
    await page.locator('[data-sd-inst-only="2"]').click();
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), key), "a b\nc&d");
    assert.equal(await page.locator('[data-sd-line="2"]').isVisible(), true);
    assert.equal(await page.locator('[data-sd-line="1"]').isVisible(), false);
    await s.shot("sensor-only-e", page);
    await page.locator("[data-sd-inst-all]").click();
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), key), null);
    for (let i = 0; i < 3; i++) assert.equal(await page.locator(`[data-sd-line="${i}"]`).isVisible(), true);
  });
});

test("the readings tabs move with the arrow keys, the pager goes older and newer, the rail tells the levels", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("mid");
    await page.goto(`${run.url}/sensor?dpid=${DPID}&range=24h`);
    assert.deepEqual(await page.locator("[data-sd-tabs] [role=tab]").allInnerTexts(), ["Headline", "a b", "c&d", "e"]);
    assert.equal(await page.locator("#sd-tab-h").getAttribute("aria-selected"), "true");
    await page.locator("#sd-tab-h").focus();
    await page.keyboard.press("ArrowRight");
    assert.equal(await page.evaluate(() => document.activeElement.id), "sd-tab-0");
    assert.equal(await page.locator("#sd-tab-0").getAttribute("tabindex"), "0");
    assert.equal(await page.locator("#sd-tab-h").getAttribute("tabindex"), "-1");
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("ArrowLeft");
    assert.equal(await page.evaluate(() => document.activeElement.id), "sd-tab-2", "wraps to the last");
    await page.keyboard.press("Home");
    assert.equal(await page.evaluate(() => document.activeElement.id), "sd-tab-h");
    await page.keyboard.press("End");
    await Promise.all([page.waitForURL(/&inst=e#readings$/), page.keyboard.press(" ")]);
    assert.equal(await page.locator("#sd-tab-2").getAttribute("aria-selected"), "true");
    assert.equal(await page.locator("#sd-readings-panel").getAttribute("aria-labelledby"), "sd-tab-2");

    await Promise.all([page.waitForURL(/&page=2(&tabs=\d+)?#readings$/), page.locator("[aria-label='Readings pages'] a[href]", { hasText: "Older" }).click()]);
    assert.match(await page.locator("#readings-count").innerText(), /^Readings 101 to 200 of /);
    await Promise.all([page.waitForURL(/&page=1(&tabs=\d+)?#readings$/), page.locator("[aria-label='Readings pages'] a[href]", { hasText: "Newer" }).click()]);
    assert.match(await page.locator("#readings-count").innerText(), /^Readings 1 to 100 of /);

    const rail = page.locator(".sd-rail");
    assert.match(await rail.locator('[aria-label="Thresholds and alerting"]').innerText(), /Warning\s+above 80 %/);
    assert.match(await rail.locator('[aria-label="Sensor settings"]').innerText(), /Interval\s+300 s/);
    assert.match(await rail.locator('[aria-label="Alert history"]').innerText(), /no alerts raised/);
    await s.shot("sensor-tabs-rail", page);
  });
});

test("Dismiss hides the slow-collection notice until its suggestion changes", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("mid");
    await page.goto(`${run.url}/sensor?dpid=${DPID}&range=24h`);
    const notice = page.locator("[data-sd-notice]");
    assert.equal(await notice.isVisible(), true);
    const suggestion = await notice.getAttribute("data-sd-notice");
    assert.ok(Number(suggestion) > 300, suggestion);
    await s.shot("sensor-notice", page);
    await notice.locator("[data-sd-notice-x]").click();
    assert.equal(await notice.isVisible(), false);
    assert.equal(await page.evaluate(() => localStorage.getItem("nv.sdnotice.4000")), suggestion);
    await page.reload();
    assert.equal(await page.locator("[data-sd-notice]").isVisible(), false);
    // a dismissal of another suggestion does not hide this one
    await page.evaluate(() => localStorage.setItem("nv.sdnotice.4000", "60"));
    await page.reload();
    assert.equal(await page.locator("[data-sd-notice]").isVisible(), true);
  });
});

test("the open-device tabs are stored and come back on the next page", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("mid");
    await page.goto(`${run.url}/sensor?dpid=${DPID}&range=24h&tabs=40`);
    assert.equal(await page.evaluate(() => sessionStorage.getItem("nv.devtabs")), "40");
    // a page asked without the tabs comes back with them
    await page.goto(`${run.url}/sensor?dpid=${DPID}&range=7d`);
    await page.waitForURL(/[?&]range=7d&tabs=40$/);
    assert.equal(await page.locator('[aria-label="History range"] a[aria-current="true"]').innerText(), "7 d");
    const hrefs = await page.locator('[aria-label="History range"] a').evaluateAll((as) => as.map((a) => a.getAttribute("href")));
    assert.ok(hrefs.every((h) => h.endsWith("&tabs=40")), hrefs.join(" "));
  });
});

test("the wheel over the plot pans the window back in time", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("mid");
    await page.goto(`${run.url}/sensor?dpid=${DPID}&range=24h`);
    const plot = page.locator("[data-sd-plot]");
    const t0 = Number(await plot.getAttribute("data-t0"));
    const t1 = Number(await plot.getAttribute("data-t1"));
    const box = await plot.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + 100);
    // a wheel toward the past moves by its share of the plot's width
    await Promise.all([page.waitForURL(/&from=\d+&to=\d+/), page.mouse.wheel(0, -box.width / 4)]);
    const w = shown(page.url());
    assert.equal(w.to - w.from, t1 - t0);
    assert.ok(Math.abs((t0 - w.from) - (t1 - t0) / 4) < (t1 - t0) / 50, `${t0 - w.from} near a quarter window`);
  });
});
