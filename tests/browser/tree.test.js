// The discovery tree script in the browser over the seeded tree: folding,
// drag and drop into, before and after a row and onto the root area (the
// order comes back the same after a reload), no drop zone on a node's own
// descendant, a group's caret going away with its last child, a refused
// move's toast and reload, the add-device dialog's address check, the
// status chips with their counts, the run button's toasts and progress chip
// with the reload after the sweep, the live feed setting a row's status
// class, and a sensor status written to the database reaching its row.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const { execFileSync } = require("node:child_process");
const { startConsole, browserTest, closeBrowser } = require("./harness");

const PAGE = "/discovery/tree";

// Every item's did and parent, in document order.
function shape(page) {
  return page.locator("[data-tree] li.node").evaluateAll((items) =>
    items.map((li) => li.dataset.did + "<" + (li.parentNode.closest("li.node") ? li.parentNode.closest("li.node").dataset.did : "0")));
}

async function drag(page, fromDid, toDid, fraction) {
  const from = page.locator(`li.node[data-did="${fromDid}"] > .row`);
  const to = page.locator(`li.node[data-did="${toDid}"] > .row`);
  const box = await to.boundingBox();
  const moved = page.waitForResponse((r) => r.url().endsWith("/api/device/move"));
  await from.dragTo(to, { targetPosition: { x: Math.min(60, box.width / 2), y: Math.max(1, Math.round(box.height * fraction)) } });
  const answer = await moved;
  return answer.json();
}

test.describe("the discovery tree", () => {
  let run;
  test.before(async () => {
    run = await startConsole({ seed: "tree", env: { NORVANE_PCAP_LIBRARY: "libpcap-nv-missing.so.0" } });
    // A seeded inventory sweeps once at the start; a tree page that saw that
    // sweep would reload itself when it ends.
    await run.waitForOutput("[probe] sweep done", 120000);
  });
  test.after(async () => {
    await closeBrowser();
    if (run) await run.stop();
  });

  test("folds, counts and filters", async (t) => {
    await browserTest(t, run, async (s) => {
      const page = await s.signIn("mid");
      await page.goto(run.url + PAGE);
      await page.waitForSelector("[data-tree]");
      // Devices are counted, groups are not (the seed's two and the
      // service's own Self-Monitor group).
      const total = await page.locator("[data-tree] li.node > .row .ico:not([data-kind=group])").count();
      const groups = await page.locator("[data-tree] li.node > .row .ico[data-kind=group]").count();
      assert.ok(groups >= 2, String(groups));
      assert.equal(total + groups, await page.locator("[data-tree] li.node").count());
      assert.equal(await page.locator('[data-filter-status="all"] .pill').innerText(), String(total));
      assert.equal(await page.locator('[data-filter-status="down"] .pill').innerText(),
                   String(await page.locator("[data-tree] .row.st-down").count()));
      assert.equal(await page.locator("[data-tree-count]").innerText(), `${total} of ${total} shown`);
      await page.locator('li.node[data-did="102"] > .row .caret').click();
      assert.equal(await page.locator('li.node[data-did="103"]').isVisible(), false);
      // Filtering for down unfolds the router and shows only the way to files-01.
      await page.locator('[data-filter-status="down"]').click();
      await page.waitForFunction(() => /^1 of /.test(document.querySelector("[data-tree-count]").textContent));
      assert.equal(await page.locator('li.node[data-did="104"]').isVisible(), true);
      assert.equal(await page.locator('li.node[data-did="103"]').isVisible(), false);
      assert.equal(await page.locator('[data-filter-status="down"]').getAttribute("aria-pressed"), "true");
      await s.shot("filter-down", page);
      await page.locator('[data-filter-status="all"]').click();
      assert.equal(await page.locator('li.node[data-did="102"]').getAttribute("class"), "node collapsed");
      await page.fill("[data-tree-search]", "PRINTER");
      await page.waitForFunction(() => /^1 of /.test(document.querySelector("[data-tree-count]").textContent));
      assert.equal(await page.locator('li.node[data-did="108"]').isVisible(), true);
      assert.equal(await page.locator('li.node[data-did="105"]').isVisible(), false);
    });
  });

  test("drags into, before and after rows and onto the root, and a reload keeps the order", async (t) => {
    await browserTest(t, run, async (s) => {
      const page = await s.signIn("mid");
      await page.goto(run.url + PAGE);
      await page.waitForSelector("[data-tree]");
      // Into the middle of the branch group's row: its last child.
      assert.deepEqual(await drag(page, "105", "106", 0.5), { ok: true });
      assert.equal(await page.locator('li.node[data-did="106"] > ul > li.node:last-child').getAttribute("data-did"), "105");
      // Before the router, inside the head office.
      assert.deepEqual(await drag(page, "107", "102", 0.1), { ok: true });
      // After files-01, inside the router.
      assert.deepEqual(await drag(page, "108", "104", 0.9), { ok: true });
      // The switch onto the root area.
      const moved = page.waitForResponse((r) => r.url().endsWith("/api/device/move"));
      await page.locator('li.node[data-did="103"] > .row').dragTo(page.locator("[data-root-drop]"));
      assert.deepEqual(await (await moved).json(), { ok: true });
      assert.equal(await page.locator('li.node[data-did="103"]').getAttribute("data-parent"), "0");
      // The branch group's last child leaves: its caret becomes a placeholder
      // and its empty child list goes.
      const branchCaret = page.locator('li.node[data-did="106"] > .row .caret');
      assert.doesNotMatch(await branchCaret.getAttribute("class"), /placeholder/);
      const last = page.waitForResponse((r) => r.url().endsWith("/api/device/move"));
      await page.locator('li.node[data-did="105"] > .row').dragTo(page.locator("[data-root-drop]"));
      assert.deepEqual(await (await last).json(), { ok: true });
      assert.match(await branchCaret.getAttribute("class"), /\bplaceholder\b/);
      assert.equal(await page.locator('li.node[data-did="106"] > ul').count(), 0);
      // A click on the placeholder folds nothing.
      await page.locator('li.node[data-did="106"] > .row .caret').dispatchEvent("click");
      assert.doesNotMatch(await page.locator('li.node[data-did="106"]').getAttribute("class"), /collapsed/);
      const before = await shape(page);
      assert.ok(before.includes("105<0") && before.includes("107<101") && before.includes("108<102") &&
                before.includes("103<0"), before.join(" "));
      assert.ok(before.indexOf("107<101") < before.indexOf("102<101"), before.join(" "));
      assert.ok(before.indexOf("104<102") < before.indexOf("108<102"), before.join(" "));
      await s.shot("after-drags", page);
      await page.reload();
      await page.waitForSelector("[data-tree]");
      assert.deepEqual(await shape(page), before);
      assert.match(await page.locator('li.node[data-did="106"] > .row .caret').getAttribute("class"), /\bplaceholder\b/);
    });
  });

  test("a refused move shows its toast and reloads the tree from the server", async (t) => {
    await browserTest(t, run, async (s) => {
      const page = await s.signIn("mid");
      await page.goto(run.url + PAGE);
      await page.waitForSelector("[data-tree]");
      // The service's own device may not move: the answer is "ok" false.
      const self = await page.locator("li.node", { hasText: "Norvane server" }).last().getAttribute("data-did");
      const before = await shape(page);
      const answer = page.waitForResponse((r) => r.url().endsWith("/api/device/move"));
      const reloaded = page.waitForNavigation();
      // The toast shows for 600 ms before the reload: its text is taken in
      // the page as it appears, not looked for afterwards.
      const toast = page.waitForFunction(() => {
        const t = document.querySelector(".toast");
        return t ? t.innerText : "";
      });
      await page.locator(`li.node[data-did="${self}"] > .row`).dragTo(page.locator('li.node[data-did="106"] > .row'));
      const refusal = await (await answer).json();
      assert.equal(refusal.error, "builtin_device");
      // The toast says why, in the server's own sentence.
      const shown = await (await toast).jsonValue();
      assert.ok(shown.startsWith(refusal.message + " Reloading the tree\u2026"), shown);
      await s.shot("move-refused", page);
      await reloaded;
      await page.waitForSelector("[data-tree]");
      assert.deepEqual(await shape(page), before);
    });
  });

  test("offers no drop zone on a node's own descendant", async (t) => {
    await browserTest(t, run, async (s) => {
      const page = await s.signIn("mid");
      await page.goto(run.url + PAGE);
      await page.waitForSelector("[data-tree]");
      // The group over its own member: dispatch the drag events by hand.
      const marked = await page.evaluate(() => {
        const from = document.querySelector('li.node[data-did="101"] > .row');
        const over = document.querySelector('li.node[data-did="102"] > .row');
        const other = document.querySelector('li.node[data-did="106"] > .row');
        const dt = new DataTransfer();
        from.dispatchEvent(new DragEvent("dragstart", { bubbles: true, dataTransfer: dt }));
        const r = over.getBoundingClientRect();
        const ev = new DragEvent("dragover", { bubbles: true, cancelable: true, dataTransfer: dt, clientX: r.left + 20, clientY: r.top + r.height / 2 });
        over.dispatchEvent(ev);
        const onOwn = over.className + "|" + ev.defaultPrevented;
        const r2 = other.getBoundingClientRect();
        other.dispatchEvent(new DragEvent("dragover", { bubbles: true, cancelable: true, dataTransfer: dt, clientX: r2.left + 20, clientY: r2.top + r2.height / 2 }));
        const onOther = other.className;
        from.dispatchEvent(new DragEvent("dragend", { bubbles: true, dataTransfer: dt }));
        return [onOwn, onOther];
      });
      assert.doesNotMatch(marked[0], /drop-/);
      assert.match(marked[0], /\|false$/);
      assert.match(marked[1], /\bdrop-into\b/);
    });
  });

  test("adds a device through the dialog, checking its address", async (t) => {
    await browserTest(t, run, async (s) => {
      const page = await s.signIn("mid");
      await page.goto(run.url + PAGE);
      await page.waitForSelector("[data-tree]");
      await page.click('[data-modal-open="disc-add"]');
      await page.locator("#disc-add").waitFor();
      assert.equal(await page.evaluate(() => document.activeElement.id), "disc-add-name");
      for (const bad of ["10.0.0.256", "10.0.0", "a b"]) {
        await page.fill("#disc-add-name", "lab-" + bad);
        await page.fill("#disc-add-ip", bad);
        await page.click('#disc-add button[type="submit"]');
        assert.equal(await page.locator("#disc-add-ip").getAttribute("aria-invalid"), "true", bad);
        assert.equal(await page.locator("#disc-add-ip").getAttribute("aria-describedby"), "disc-add-ip-err");
      }
      await s.shot("add-refused", page);
      const count = await page.locator("[data-tree] li.node").count();
      await page.fill("#disc-add-name", "lab <v6>");
      await page.fill("#disc-add-ip", "fe80::1");
      const added = page.waitForResponse((r) => r.url().endsWith("/api/device"));
      await page.click('#disc-add button[type="submit"]');
      const answer = await (await added).json();
      assert.equal(answer.ok, true);
      await page.locator("#disc-add").waitFor({ state: "hidden" });
      assert.equal(await page.locator(".toast").first().innerText(), "\u2713 Added \u201clab <v6>\u201d\n\u00d7");
      assert.equal(await page.locator("[data-tree] li.node").count(), count + 1);
      assert.equal(await page.locator(`li.node[data-did="${answer.did}"] a.name`).innerText(), "lab <v6>");
      assert.equal(await page.locator(`li.node[data-did="${answer.did}"] .addr`).innerText(), "fe80::1");
      await s.shot("added", page);
      await page.reload();
      await page.waitForSelector("[data-tree]");
      assert.equal(await page.locator(`li.node[data-did="${answer.did}"] a.name`).innerText(), "lab <v6>");
    });
  });

  test("runs discovery with toasts and a progress chip, and reloads after the sweep", async (t) => {
    await browserTest(t, run, async (s) => {
      const page = await s.signIn("senior");
      await page.goto(run.url + PAGE);
      await page.waitForSelector("[data-tree]");
      const before = await page.evaluate(() => fetch("/api/discovery/status").then((r) => r.json()));
      await page.click("[data-run-discovery]");
      const dialog = page.getByRole("dialog", { name: "Run discovery" });
      await dialog.waitFor();
      // The name and service broadcasts listen for their answers a while, so
      // the sweep runs across at least one of the page's status reads.
      await dialog.locator("textarea").fill("127.0.0.1/32");
      for (const cb of await dialog.locator('input[type="checkbox"]').all()) await cb.uncheck();
      await dialog.locator("label.nv-check", { hasText: "Name and service broadcasts" }).locator("input").check();
      // The ping sweep finds the scope's loopback address, which the address
      // filter leaves out: the toast says so and why.
      await dialog.locator("label.nv-check", { hasText: "Ping sweep" }).locator("input").check();
      const seen = [];
      await page.exposeFunction("nvSawRun", (text) => seen.push(text));
      await page.evaluate(() => {
        const report = () => {
          const chip = document.querySelector("[data-run-progress]");
          const toasts = Array.from(document.querySelectorAll(".toast")).map((e) => "toast:" + e.firstChild.textContent);
          const button = document.querySelector("[data-run-discovery]");
          const state = (document.querySelector("[data-run-discovery] .run-ico.spin") ? "spin" : "still") +
            (button.disabled ? " disabled" : "");
          window.nvSawRun([chip.hidden ? "" : "chip:" + chip.textContent, state].concat(toasts).join("|"));
        };
        new MutationObserver(report).observe(document.body, { childList: true, characterData: true, subtree: true, attributes: true });
      });
      const reloaded = page.waitForNavigation({ timeout: 120000 });
      await dialog.locator('button[type="submit"]').click();
      await dialog.waitFor({ state: "detached" });
      await page.waitForSelector(".toast");
      assert.equal(await page.locator(".toast").first().innerText(),
                   "\u2713 Discovery started \u2014 note: the packet-capture library (libpcap) is missing, so passive " +
                   "discovery (LLDP/CDP) is skipped\n\u00d7");
      await page.waitForSelector("[data-run-progress]:not([hidden])", { timeout: 60000 });
      assert.match(await page.locator("[data-run-progress]").innerText(), /^\u25cf .+ \u00b7 \d+s$/);
      await s.shot("run-progress-chip", page);
      await page.waitForFunction(() => Array.from(document.querySelectorAll(".toast")).some((e) => /finished/.test(e.textContent)),
                                 null, { timeout: 120000 });
      await s.shot("run-finished", page);
      await reloaded;
      await page.waitForSelector("[data-tree]");
      const after = await page.evaluate(() => fetch("/api/discovery/status").then((r) => r.json()));
      assert.ok(after.runs_completed > before.runs_completed, JSON.stringify(after));
      const finished = seen.find((x) => /toast:\u2713 Discovery finished/.test(x));
      // Every address found was loopback and left out, and the toast says so.
      assert.ok(after.last_found >= 1 && after.last_filtered === after.last_found, JSON.stringify(after));
      assert.equal(after.last_filtered_why, after.last_found + " loopback");
      assert.ok(finished.includes("toast:\u2713 Discovery finished \u2014 " + after.last_found + " endpoint(s) found, all " +
                                  after.last_filtered + " left out by the address filter (" + after.last_filtered_why +
                                  "), so no device was added; refreshing the list\u2026"), finished);
      // The icon spun and the button was disabled when the toast came.
      assert.ok(seen.some((x) => /\|spin disabled\|toast:\u2713 Discovery started/.test(x)), seen.join(" / "));
      // The finishing toast came after the chip had shown the running sweep.
      assert.ok(seen.findIndex((x) => /chip:\u25cf/.test(x)) < seen.indexOf(finished), seen.join(" / "));
    });
  });

  test("a row follows the live feed's status", async (t) => {
    await browserTest(t, run, async (s) => {
      const page = await s.signIn("junior");
      await page.goto(run.url + PAGE);
      await page.waitForSelector("[data-tree]");
      // Paint the printer as down; the next feed message puts it back.
      await page.evaluate(() => {
        const row = document.querySelector('li.node[data-did="108"] > .row');
        row.classList.remove("st-dsc");
        row.classList.add("st-down");
      });
      await page.waitForFunction(() =>
        document.querySelector('li.node[data-did="108"] > .row').classList.contains("st-dsc"), null, { timeout: 25000 });
      assert.doesNotMatch(await page.locator('li.node[data-did="108"] > .row').getAttribute("class"), /st-down/);
    });
  });
});

test.describe("a sensor status written while the page is open", () => {
  let run;
  test.before(async () => {
    run = await startConsole({ seed: "treestatus" });
    await run.waitForOutput("[probe] sweep done", 120000);
  });
  test.after(async () => {
    await closeBrowser();
    if (run) await run.stop();
  });

  test("changes its row's class within one poll", async (t) => {
    await browserTest(t, run, async (s) => {
      const page = await s.signIn("junior");
      await page.goto(run.url + PAGE);
      await page.waitForSelector("[data-tree]");
      const row = page.locator('li.node[data-did="102"] > .row');
      assert.match(await row.getAttribute("class"), /\bst-mon\b/);
      await page.evaluate(() => { window.nvSamePage = true; });
      // Status reads that began after the write: the first of them must
      // bring the change.
      let polls = 0;
      let writtenAt = Infinity;
      page.on("requestfinished", (r) => {
        if (r.url().endsWith("/api/status") && r.timing().startTime >= writtenAt) polls++;
      });
      // The router's ping sensor turns warning, stored as a poll cycle stores it.
      execFileSync(process.env.NV_BROWSER_HOME, ["--sensor-result", run.home, "102", "icmp_rtt", "warning"]);
      writtenAt = Date.now();
      await page.waitForFunction(() =>
        document.querySelector('li.node[data-did="102"] > .row').classList.contains("st-warn"), null, { timeout: 30000 });
      assert.ok(polls <= 1, `${polls} status reads`);
      assert.doesNotMatch(await row.getAttribute("class"), /\bst-mon\b/);
      assert.equal(await row.locator(".st").innerText(), "Warning");
      assert.match(await row.locator(".st").getAttribute("class"), /\bst-warn\b/);
      assert.equal(await page.evaluate(() => window.nvSamePage), true);
      await s.shot("status-from-database", page);
    });
  });
});
