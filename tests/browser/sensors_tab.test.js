// The device sensors tab in the browser, as the server renders it: a device
// whose name holds "<" and "&" shown escaped in the title, breadcrumb and
// headings, the taxonomy the page hands its script, the category filter (the
// "system" category only on the service's own device), and the empty table.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const { startConsole, browserTest, closeBrowser } = require("./harness");

test.describe("the sensors tab", () => {
  let run;
  test.before(async () => {
    run = await startConsole({ seed: "tree" });
  });
  test.after(async () => {
    await closeBrowser();
    if (run) await run.stop();
  });

  test("renders a device with a hostile name escaped", async (t) => {
    await browserTest(t, run, async (s) => {
      const page = await s.signIn("mid");
      await page.goto(run.url + "/device/sensors?did=103");
      await page.waitForSelector("[data-monitored]");
      const name = "floor-2 <switch> & \"uplink\" 'b'";
      assert.equal(await page.locator("h1").innerText(), "Manage sensors of " + name);
      assert.equal(await page.title(), "Manage sensors \u2014 " + name + " \u2014 Norvane");
      assert.equal(await page.locator(".st-crumb a").nth(1).innerText(), name);
      assert.equal(await page.locator("main").getAttribute("data-did"), "103");
      // No element was made from the name.
      assert.equal(await page.locator("switch").count(), 0);
      const tax = JSON.parse(await page.locator("main").getAttribute("data-nv-taxonomy"));
      assert.equal(tax.cats.length, 6);
      assert.equal(tax.cats.reduce((n, c) => n + c.subs.length, 0), 46);
      assert.equal(tax.defaults.length, 40);
      assert.deepEqual(tax.cats.map((c) => c.key), ["availability", "performance", "traffic", "applications", "security", "system"]);
      const options = await page.locator("[data-mon-cat] option").evaluateAll((os) => os.map((o) => o.value));
      assert.deepEqual(options, ["", "availability", "performance", "traffic", "applications", "security", "none"]);
      assert.equal(await page.locator("[data-mon-count]").innerText(), "0");
      assert.match(await page.locator("[data-monitored] .sensor-empty").innerText(), /No sensors are monitored on this device yet\./);
      assert.equal(await page.locator("script[src*='nv-sensors']").count(), 1);
      // The bar and the dialogs wait for the tab's script.
      assert.equal(await page.locator("[data-uncat-bar]").isVisible(), false);
      assert.equal(await page.locator("[data-add-dlg]").isVisible(), false);
      await s.shot("hostile-name", page);
    });
  });

  test("offers the system category on the service's own device", async (t) => {
    await browserTest(t, run, async (s) => {
      const page = await s.signIn("junior");
      await page.goto(run.url + "/discovery/tree");
      await page.waitForSelector("[data-tree]");
      const own = await page.locator("[data-tree] a.name", { hasText: "Norvane server" }).first()
        .evaluate((a) => a.closest("li.node").getAttribute("data-did"));
      assert.match(own, /^\d+$/);
      await page.goto(run.url + "/device/sensors?did=" + own);
      await page.waitForSelector("[data-monitored]");
      const options = await page.locator("[data-mon-cat] option").evaluateAll((os) => os.map((o) => o.value));
      assert.ok(options.includes("system"), options.join(","));
      // No "Also monitor from…" on a built-in device.
      assert.equal(await page.locator("[data-sensor-vantage]").count(), 0);
      const rows = await page.locator("[data-monitored] tr.sensor-row").count();
      assert.equal(await page.locator("[data-mon-count]").innerText(), String(rows));
      await s.shot("own-device", page);
    });
  });
});
