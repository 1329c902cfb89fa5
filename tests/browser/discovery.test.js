// The discovery page in the browser: its empty state and the packet-capture
// notice for every tier, the seeded tree with its nesting, statuses and
// escaped names, a live-feed subscriber, and the "Run discovery" dialog's
// checks and a real start.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const { startConsole, browserTest, closeBrowser } = require("./harness");

const PAGE = "/discovery/tree";

test.describe("a fresh inventory", () => {
  let run;
  test.before(async () => {
    // A capture library norvand cannot load, so the notice shows whatever
    // this machine has installed.
    run = await startConsole({ seed: "empty", env: { NORVANE_PCAP_LIBRARY: "libpcap-nv-missing.so.0" } });
  });
  test.after(async () => {
    if (run) await run.stop();
  });

  for (const tier of ["junior", "mid", "senior"]) {
    // A running service always holds its own device, so the inventory's
    // empty state is proven by the page tests in tests/pages/.
    test(`shows the service's own device to a ${tier}`, async (t) => {
      await browserTest(t, run, async (s) => {
        const page = await s.signIn(tier);
        await page.goto(run.url + PAGE);
        await page.waitForSelector("[data-tree]");
        assert.equal(await page.locator(".empty").count(), 0);
        assert.equal(await page.locator("[data-tree] a.name", { hasText: "Norvane server" }).count(), 1);
        // No packet capture: the notice stands in the tree's section.
        assert.equal(await page.locator(".disc-tree .npcapbar").count(), 1);
        assert.equal(await page.locator(".nv-user").innerText(), run.accounts[tier].user);
        assert.equal(await page.locator("body").getAttribute("data-nv-tier"), tier);
        assert.equal(await page.locator('.nv-nav a[aria-current="page"]').innerText(), "Devices");
        await s.shot(`fresh-${tier}`, page);
      });
    });
  }
});

test.describe("a seeded inventory", () => {
  let run;
  test.before(async () => {
    run = await startConsole({ seed: "tree", env: { NORVANE_PCAP_LIBRARY: "libpcap-nv-missing.so.0" } });
    // The start's own sweep of a seeded inventory: the tree page reloads
    // itself after a sweep it saw.
    await run.waitForOutput("[probe] sweep done", 120000);
  });
  test.after(async () => {
    await closeBrowser();
    if (run) await run.stop();
  });

  test("shows the tree nested with statuses and escaped names", async (t) => {
    await browserTest(t, run, async (s) => {
      const page = await s.signIn("mid");
      await page.goto(run.url + PAGE);
      await page.waitForSelector("[data-tree]");
      assert.equal(await page.locator("[data-tree]").getAttribute("data-move-url"), "/api/device/move");
      // The switch sits under the router, which sits under the group.
      const sw = page.locator('li.node[data-did="103"]');
      assert.equal(await sw.getAttribute("data-parent"), "102");
      assert.equal(await page.locator('li.node[data-did="101"] > ul > li.node[data-did="102"] > ul > li[data-did="103"]').count(), 1);
      assert.equal(await sw.locator("a.name").innerText(), "floor-2 <switch> & \"uplink\" 'b'");
      assert.equal(await page.locator('li[data-did="107"] a.name').first().innerText(), "(unnamed)");
      assert.equal(await page.locator('li[data-did="104"] > .row .st').innerText(), "Down");
      assert.match(await page.locator('li[data-did="104"] > .row').getAttribute("class"), /\bst-down\b/);
      await s.shot("tree", page);
    });
  });

  test("hands the live feed's device status to an NV.on subscriber", async (t) => {
    await browserTest(t, run, async (s) => {
      const page = await s.signIn("junior");
      await page.goto(run.url + PAGE);
      await page.waitForSelector("[data-tree]");
      // Within two polls of five seconds, with room for a loaded machine.
      const update = await page.evaluate(() => new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error("no update within two polls")), 25000);
        window.NV.on("device:108:status", (u) => {
          clearTimeout(timer);
          resolve(u);
        });
      }));
      assert.equal(update.topic, "device:108:status");
      assert.equal(update.status, "discovered");
      assert.equal(update.label, "Discovered");
    });
  });

  test("keeps the credential fields of the dialog from a mid", async (t) => {
    await browserTest(t, run, async (s) => {
      const page = await s.signIn("mid");
      await page.goto(run.url + PAGE);
      await page.click("[data-run-discovery]");
      const dialog = page.locator('[role="dialog"]');
      await dialog.waitFor();
      await page.waitForFunction(() => document.querySelector('.nv-disc-cred input[type="password"]').disabled);
      assert.match(await dialog.locator(".nv-disc-cred").innerText(), /Only a senior administrator can change the stored credentials/);
      // Every group is ticked while no method is stored.
      for (const cb of await dialog.locator('input[type="checkbox"]').all()) assert.equal(await cb.isChecked(), true);
      await s.shot("dialog-mid", page);
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      assert.equal(await page.evaluate(() => document.activeElement.hasAttribute("data-run-discovery")), true);
    });
  });

  test("checks the Run discovery dialog and starts a sweep", async (t) => {
    await browserTest(t, run, async (s) => {
      const page = await s.signIn("senior");
      await page.goto(run.url + PAGE);
      const before = await page.evaluate(() => fetch("/api/discovery/status").then((r) => r.json()));
      await page.click("[data-run-discovery]");
      const dialog = page.locator('[role="dialog"]');
      await dialog.waitFor();
      const ranges = dialog.locator("textarea");
      const message = dialog.locator(".nv-modal-msg");
      const start = dialog.locator('button[type="submit"]');

      await ranges.fill("");
      await start.click();
      assert.equal(await message.innerText(), "Enter at least one network range to scan.");
      assert.equal(await ranges.getAttribute("aria-invalid"), "true");

      await ranges.fill("10.0.0.0/8\n10.0.0/24");
      await start.click();
      assert.equal(await message.innerText(), "\u201c10.0.0/24\u201d is not a valid address or CIDR range.");

      await ranges.fill("127.0.0.1/32");
      for (const cb of await dialog.locator('input[type="checkbox"]').all()) await cb.uncheck();
      await start.click();
      assert.equal(await message.innerText(), "Choose at least one discovery method.");
      await s.shot("dialog-checks", page);

      // The server's own check: the browser's lets 256 through.
      await dialog.locator("label.nv-check", { hasText: "Ping sweep" }).locator("input").check();
      await ranges.fill("10.0.0.256/24");
      await start.click();
      await page.waitForFunction(() => /is not a valid range/.test(document.querySelector(".nv-modal-msg").textContent));
      assert.equal(await message.innerText(), "\u201c10.0.0.256/24\u201d is not a valid range.");

      // The page reloads itself once the sweep it started has ended.
      await ranges.fill("127.0.0.1/32");
      await Promise.all([page.waitForNavigation({ timeout: 120000 }), start.click()]);
      await page.waitForSelector("[data-tree]");
      const done = await page.evaluate(() => fetch("/api/discovery/status").then((r) => r.json()));
      assert.ok(done.runs_completed > before.runs_completed, JSON.stringify(done));
      const options = await page.evaluate(() => fetch("/api/discovery/options").then((r) => r.json()));
      assert.deepEqual(options.scopes, ["127.0.0.1/32"]);
      assert.deepEqual(options.methods, ["icmp"]);
      await s.shot("after-sweep", page);
    });
  });
});
