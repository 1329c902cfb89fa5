// The network map in the browser: every site and one group focused, the
// show-more pill kept for the session, the side panel filled from the live
// sensors answer with the ping sensor's sparkline, acknowledging its alert,
// the search that dims and counts, and a text size that redraws the map.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const { startConsole, browserTest, closeBrowser, sleep } = require("./harness");

test.describe("the network map", () => {
  let run;
  test.before(async () => {
    run = await startConsole({ seed: "map" });
  });
  test.after(async () => {
    await closeBrowser();
    if (run) await run.stop();
  });

  test("every site is a box with its devices and dependency arrows", async (t) => {
    await browserTest(t, run, async (s) => {
      const page = await s.signIn("junior");
      await page.goto(run.url + "/devices?view=map");
      await page.waitForSelector("#nv-canvas .nv-node");
      const doc = await page.evaluate(() => window.NV_MAP);
      assert.equal(doc.mode, "all");
      const boxes = await page.locator("#nv-canvas .nv-box .nv-box-name").allInnerTexts();
      assert.ok(boxes.includes("Head office") && boxes.includes("Branch") && boxes.includes("Ungrouped"), boxes.join("|"));
      assert.ok(!boxes.includes("Retired"));
      // The switch stored under the router stands in the head office box.
      assert.equal(await page.locator('.nv-box[data-gid="101"]').count(), 1);
      const sw = doc.nodes.find((n) => n.did === 103);
      assert.equal(sw.container, 101);
      assert.equal(await page.locator('.nv-node[data-did="103"] .nv-node-name').innerText(),
                   "floor-2 <switch> & \"uplink\" 'b'");
      assert.equal(await page.locator('.nv-edge[data-from="102"][data-to="105"]').count(), 1);
      assert.equal(await page.evaluate(() => localStorage.getItem("nv.devview")), "map");
      assert.match(await page.locator("#nv-map-summary").innerText(), /^\d+ devices/);
      await s.shot("all-sites", page);
    });
  });

  test("a focused group of nine shows six and a pill kept for the session", async (t) => {
    await browserTest(t, run, async (s) => {
      const page = await s.signIn("mid");
      await page.goto(run.url + "/devices?view=map&group=106");
      await page.waitForSelector("#nv-canvas .nv-container");
      assert.equal(await page.evaluate(() => window.NV_MAP.mode), "group");
      assert.equal(await page.locator(".nv-map-focus").innerText(), "Branch");
      assert.equal(await page.locator("#nv-canvas .nv-node").count(), 6);
      const pill = page.locator("#nv-canvas .nv-pill");
      assert.equal(await pill.innerText(), "3 more");
      await pill.click();
      assert.equal(await page.locator("#nv-canvas .nv-node").count(), 9);
      assert.equal(await page.locator("#nv-canvas .nv-pill").innerText(), "show less");
      await s.shot("group-expanded", page);
      await page.reload();
      await page.waitForSelector("#nv-canvas .nv-pill");
      assert.equal(await page.locator("#nv-canvas .nv-pill").innerText(), "show less");
      assert.equal(await page.locator("#nv-canvas .nv-node").count(), 9);
      // The focus is the selected Show option.
      assert.equal(await page.locator("[data-nv-show]").inputValue(), "group:106");
      await s.shot("group", page);
    });
  });

  test("a marker fills the panel live and its alert is acknowledged", async (t) => {
    await browserTest(t, run, async (s) => {
      const page = await s.signIn("mid");
      await page.goto(run.url + "/devices?view=map&group=101");
      await page.waitForSelector('#nv-canvas .nv-node[data-did="121"]');
      // The ping sensor on 127.0.0.1 is polled by the console: wait for
      // its first readings to reach the trend.
      let spark = 0;
      for (let i = 0; i < 60 && !spark; i++) {
        await page.click('#nv-canvas .nv-node[data-did="121"]');
        await page.waitForSelector("#nv-panel .nv-panel-foot", { timeout: 30000 });
        spark = await page.locator("#nv-panel .nv-spark").count();
        if (!spark) await sleep(3000);
      }
      assert.equal(spark, 1, "no sparkline for the ping sensor");
      assert.equal(await page.locator('.nv-node[data-did="121"]').getAttribute("aria-pressed"), "true");
      const panel = await page.locator("#nv-panel").innerText();
      assert.ok(panel.includes("loopback-host"), panel);
      assert.ok(panel.includes("Sensors \u2014 1"), panel);
      assert.ok(panel.includes("round trip above 1 ms"), panel);
      assert.match(await page.locator("#nv-panel-status").innerText(), /^loopback-host — .*, 1 sensor$/);
      await s.shot("panel", page);
      await page.click("#nv-panel button:has-text('Acknowledge alert')");
      await page.waitForFunction(() => !document.querySelector("#nv-panel .nv-panel-loading") &&
        document.querySelector("#nv-panel .nv-panel-foot") &&
        !Array.from(document.querySelectorAll("#nv-panel button")).some((b) => b.textContent === "Acknowledge alert"));
      assert.ok((await page.locator("#nv-panel .nv-alertbox").innerText()).includes("round trip above 1 ms"));
    });
  });

  test("the search dims the rest and counts; a text size redraws the map", async (t) => {
    await browserTest(t, run, async (s) => {
      const page = await s.signIn("junior");
      await page.goto(run.url + "/devices?view=map");
      await page.waitForSelector("#nv-canvas .nv-node");
      const total = await page.evaluate(() => window.NV_MAP.nodes.length);
      await page.fill("[data-nv-search]", "  KIOSK ");
      // Seven kiosks, three of them behind the branch box's pill.
      assert.equal(await page.locator("[data-nv-search-status]").innerText(), `7 of ${total} devices match \u201ckiosk\u201d`);
      assert.equal(await page.locator("#nv-canvas .nv-node:not(.nv-search-hidden)").count(), 4);
      assert.equal(await page.locator("#nv-canvas .nv-box:not(.nv-search-hidden)").count(), 1);
      assert.equal(await page.locator('.nv-box[data-gid="106"] .nv-box-rollup').innerText(), " \u00b7 7 devices match");
      await s.shot("search", page);
      await page.fill("[data-nv-search]", "no-such-thing");
      assert.equal(await page.locator("[data-nv-search-status]").innerText(), "No devices match \u201cno-such-thing\u201d");
      await page.press("[data-nv-search]", "Escape");
      assert.equal(await page.locator("#nv-canvas .nv-node.nv-search-hidden").count(), 0);

      const before = await page.locator("#nv-canvas .nv-node").first().evaluate((n) => n.offsetWidth);
      await page.click('button[data-textsize="xlarge"]');
      await page.waitForFunction((w) => {
        const n = document.querySelector("#nv-canvas .nv-node");
        return n && n.offsetWidth > w;
      }, before);
      const after = await page.locator("#nv-canvas .nv-node").first().evaluate((n) => n.offsetWidth);
      assert.ok(after > before, `${before} -> ${after}`);
      await s.shot("xlarge", page);
      await page.click('button[data-textsize="normal"]');
    });
  });
});
