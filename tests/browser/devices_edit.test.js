// The devices page script in the browser over the seeded inventory: the
// selection bar, the menus by keyboard and near the bottom, retire,
// un-retire and delete through their confirmations, groups with subnets,
// their settings and their delete, a subgroup, the upstream parent, moving into a group,
// adding a device, the dependency chip, the in-place search, running
// discovery through the options dialog and the probe dialog. Every change
// is checked after the reload, and every dialog is photographed.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const { startConsole, browserTest, closeBrowser } = require("./harness");

async function devicesPage(s, run, tier) {
  const page = await s.signIn(tier);
  // The page refreshes itself when a discovery sweep it saw running ends (the
  // service's first sweep of its own network, say), and a dialog opened
  // while that refresh loads is gone with the old page. The service starts
  // that sweep a moment after its web interface, later still on a busy
  // machine, so "not running" alone may come before it: the first sweep's
  // end is waited for (two minutes at the most).
  for (let i = 0; i < 240; i++) {
    const status = await page.evaluate((url) => fetch(url).then((r) => r.json()).catch(() => null),
      run.url + "/api/discovery/status");
    if (status && !status.running && status.runs_completed >= 1) break;
    await page.waitForTimeout(500);
  }
  await page.goto(run.url + "/devices");
  await page.waitForSelector("#nv-treebody");
  return page;
}

async function menuItem(page, did, item) {
  await page.locator(`tr.nv-dev[data-did="${did}"] .nv-menu-btn`).click();
  await page.locator(`.nv-menu.is-open .${item}`).click();
}

test.describe("editing the inventory from the devices page", () => {
  let run;
  test.before(async () => {
    run = await startConsole({ seed: "inventory" });
  });
  test.after(async () => {
    await closeBrowser();
    if (run) await run.stop();
  });

  test("the search reveals rows behind Show more and counts what matches", async (t) => {
    await browserTest(t, run, async (s) => {
      const page = await devicesPage(s, run, "junior");
      const hidden = await page.locator("tr.nv-dev.nv-more-hidden").first();
      const did = await hidden.getAttribute("data-did");
      const name = await hidden.locator(".nv-devlink").innerText();
      await page.fill("#nv-q", name.toUpperCase());
      assert.equal(await page.locator(`tr.nv-dev[data-did="${did}"]`).isVisible(), true);
      const total = await page.locator("tr.nv-dev").count();
      assert.equal(await page.locator("[data-nv-search-status]").innerText(),
                   `1 of ${total} devices match \u201c${name.toLowerCase()}\u201d`);
      assert.equal(await page.locator("tr.nv-showmore:visible").count(), 0);
      assert.equal(await page.locator("[data-nv-searchclear]").isVisible(), true);
      await s.shot("search-reveals", page);
      await page.press("#nv-q", "Escape");
      assert.equal(await page.locator("[data-nv-search-status]").innerText(), "");
      await page.fill("#nv-q", "no-such-thing");
      assert.equal(await page.locator("[data-nv-search-status]").innerText(), "No devices match \u201cno-such-thing\u201d");
    });
  });

  test("the selection bar counts, and the menus open by keyboard and upwards near the bottom", async (t) => {
    await browserTest(t, run, async (s) => {
      const page = await devicesPage(s, run, "mid");
      const bar = page.locator("#nv-actionbar");
      assert.equal(await bar.isVisible(), false);
      await page.locator('tr.nv-dev[data-did="111"] .nv-check').check();
      assert.equal(await page.locator("#nv-selstatus").innerText(), "1 device selected");
      await page.locator('tr.nv-dev[data-did="112"] .nv-check').check();
      assert.equal(await page.locator("#nv-seln").innerText(), "2");
      assert.equal(await page.locator("#nv-selstatus").innerText(), "2 devices selected");
      assert.equal(await bar.isVisible(), true);
      // Only this server polls: no probe to assign to, and no probe list asked.
      assert.equal(await page.locator("#nv-assignprobe").isHidden(), true);
      await s.shot("selection-bar", page);
      await page.click("#nv-clearsel");
      assert.equal(await bar.isVisible(), false);
      assert.equal(await page.locator("tr.nv-dev.is-checked").count(), 0);

      // Keyboard: Enter opens and focuses the first item, Escape closes and
      // gives the focus back.
      const btn = page.locator('tr.nv-dev[data-did="111"] .nv-menu-btn');
      await btn.focus();
      await page.keyboard.press("Enter");
      assert.equal(await btn.getAttribute("aria-expanded"), "true");
      assert.equal(await page.evaluate(() => document.activeElement.className), "mi-retire");
      await page.keyboard.press("Escape");
      assert.equal(await btn.getAttribute("aria-expanded"), "false");
      assert.equal(await page.evaluate(() => document.activeElement.classList.contains("nv-menu-btn")), true);

      // Near the bottom of the window the menu opens upwards.
      await page.setViewportSize({ width: 1280, height: 400 });
      await page.evaluate(() => {
        const b = document.querySelector('tr.nv-dev[data-did="116"] .nv-menu-btn');
        window.scrollBy(0, b.getBoundingClientRect().bottom - window.innerHeight + 40);
      });
      await page.locator('tr.nv-dev[data-did="116"] .nv-menu-btn').click();
      assert.equal(await page.locator('.nv-menu[data-did="116"]').getAttribute("class"), "nv-menu is-open opens-up");
      await s.shot("menu-opens-up", page);
      await page.mouse.click(5, 5);
      assert.equal(await page.locator(".nv-menu.is-open").count(), 0);
    });
  });

  test("retire, un-retire and delete go through their confirmations", async (t) => {
    await browserTest(t, run, async (s) => {
      const page = await devicesPage(s, run, "mid");
      const asked = [];
      page.on("dialog", (d) => { asked.push(d.message()); d.accept(); });
      await Promise.all([page.waitForNavigation(), menuItem(page, "111", "mi-retire")]);
      assert.match(asked[0], /^Retire \u201ckiosk-1\u201d\?\n\nMonitoring of this device stops\. Open alerts are cleared\./);
      await page.waitForSelector("#nv-treebody");
      assert.equal(await page.locator('tr.nv-dev[data-did="111"] .mi-unretire').count(), 1);

      await Promise.all([page.waitForNavigation(), menuItem(page, "118", "mi-unretire")]);
      await page.waitForSelector("#nv-treebody");
      assert.equal(asked.length, 1);  // un-retire asks nothing
      assert.equal(await page.locator('tr.nv-dev[data-did="118"] .mi-retire').count(), 1);
      assert.equal(await page.locator('tr.nv-dev[data-did="118"]').getAttribute("data-home"), "0");

      // A mid may not delete: the row says so.
      s.expectStatus("/api/device/delete", 403);
      await menuItem(page, "116", "mi-devdel");
      assert.match(asked[1], /^Delete \u201cloose-cam\u201d\?\n\nThis is only possible for devices that were discovered/);
      const msg = page.locator('tr.nv-dev[data-did="116"] [data-rowmsg]');
      await page.waitForFunction(() =>
        document.querySelector('tr.nv-dev[data-did="116"] [data-rowmsg]').textContent === "Your role cannot change devices.");
      assert.equal(await msg.getAttribute("class"), "nv-rowmsg is-err");
      await s.shot("delete-refused-mid", page);

      const senior = await devicesPage(s, run, "senior");
      senior.on("dialog", (d) => d.accept());
      await Promise.all([senior.waitForNavigation(), menuItem(senior, "116", "mi-devdel")]);
      await senior.waitForSelector("#nv-treebody");
      assert.equal(await senior.locator('tr.nv-dev[data-did="116"]').count(), 0);
    });
  });

  test("a group with subnets, its settings, and a subgroup", async (t) => {
    await browserTest(t, run, async (s) => {
      const page = await devicesPage(s, run, "mid");
      await page.click("#nv-newgroup");
      const dlg = page.locator(".dlg-group");
      await dlg.waitFor();
      assert.equal(await page.locator("#nv-g-title").innerText(), "Create group");
      await page.fill("#nv-g-subnet", "10.1.0.0");
      await page.press("#nv-g-subnet", "Enter");
      assert.match(await page.locator("#nv-g-subneterr").innerText(), /^That is not a subnet\. Use CIDR form/);
      assert.equal(await page.locator("#nv-g-subnets .nv-chip").count(), 0);
      await page.fill("#nv-g-subnet", " 192.0.2.0/24 ");
      await page.click("#nv-g-addsubnet");
      assert.equal(await page.locator("#nv-g-subneterr").innerText(), "");
      assert.equal(await page.locator("#nv-g-subnets .nv-chip button").getAttribute("aria-label"), "Remove 192.0.2.0/24");
      const matches = await page.evaluate(() => window.NV_BOOT.devices.filter((d) => /^192\.0\.2\./.test(d.ip)).length);
      assert.equal(await page.locator("#nv-g-match").innerText(),
                   `Matches ${matches} devices now \u2014 auto-adds future discoveries.`);
      assert.equal(await page.locator("#nv-g-src-subnet").getAttribute("class"), "nv-src is-on");
      await page.click("#nv-g-save");
      assert.equal(await page.locator("#nv-g-nameerr").innerText(),
                   "Enter a name for the group \u2014 it is how the group is listed in the tree.");
      await page.fill("#nv-g-name", "Lab & <net>");
      await s.shot("group-dialog-create", page);
      await Promise.all([page.waitForNavigation(), page.click("#nv-g-save")]);
      await page.waitForSelector("#nv-treebody");
      const heads = await page.locator("tr.nv-ghead .nv-gname").allInnerTexts();
      assert.ok(heads.includes("Lab & <net>"), heads.join("|"));
      const lab = await page.evaluate(() => window.NV_BOOT.groups.find((g) => g.name === "Lab & <net>"));
      assert.deepEqual(lab.rules.map((r) => r.kind + "=" + r.value), ["subnet=192.0.2.0/24"]);

      // Its settings: the stored subnet, the parent row hidden, a new name.
      await page.locator(`.nv-menu[data-gid="${lab.id}"]`).locator("..").locator(".nv-menu-btn").click();
      await page.locator(`.nv-menu[data-gid="${lab.id}"] .mi-settings`).click();
      assert.equal(await page.locator("#nv-g-title").innerText(), "Group settings");
      assert.equal(await page.locator("#nv-g-save").innerText(), "Save changes");
      assert.equal(await page.locator(".nv-g-parentrow").isHidden(), true);
      assert.deepEqual(await page.locator("#nv-g-subnets .nv-chip").evaluateAll((cs) => cs.map((c) => c.firstChild.textContent)),
                       ["192.0.2.0/24"]);
      await s.shot("group-dialog-settings", page);
      await page.fill("#nv-g-name", "Lab two");
      await Promise.all([page.waitForNavigation(), page.click("#nv-g-save")]);
      await page.waitForSelector("#nv-treebody");
      assert.ok((await page.locator("tr.nv-ghead .nv-gname").allInnerTexts()).includes("Lab two"));

      // A subgroup, with a type rule when the inventory knows types.
      await page.locator('.nv-menu[data-gid="101"]').locator("..").locator(".nv-menu-btn").click();
      await page.locator('.nv-menu[data-gid="101"] .mi-add').click();
      await page.locator(".dlg-sub").waitFor();
      assert.equal(await page.locator("#nv-s-in").innerText(), "in Head office");
      const types = await page.evaluate(() => window.NV_BOOT.types);
      if (types.length) {
        await page.selectOption("#nv-s-type", String(types[0].id));
        assert.match(await page.locator("#nv-s-match").innerText(), /^Matches \d+ devices? in scope now/);
      }
      await page.click("#nv-s-save");
      assert.match(await page.locator("#nv-s-err").innerText(), /^Enter a name for the subgroup/);
      await page.fill("#nv-s-name", "Racks");
      await s.shot("subgroup-dialog", page);
      await Promise.all([page.waitForNavigation(), page.click("#nv-s-save")]);
      await page.waitForSelector("#nv-treebody");
      const racks = await page.evaluate(() => window.NV_BOOT.groups.find((g) => g.name === "Racks"));
      assert.ok(racks && racks.depth === 1, JSON.stringify(racks));
      if (types.length) assert.deepEqual(racks.rules.map((r) => r.kind), ["devtype"]);

      // Deleting the group moves its devices up to the top level.
      let asked = "";
      page.once("dialog", (d) => { asked = d.message(); d.accept(); });
      await page.locator(`.nv-menu[data-gid="${lab.id}"]`).locator("..").locator(".nv-menu-btn").click();
      await Promise.all([page.waitForNavigation(), page.locator(`.nv-menu[data-gid="${lab.id}"] .mi-del`).click()]);
      await page.waitForSelector("#nv-treebody");
      assert.equal(asked, "Delete group \u201cLab two\u201d? Its devices move up to the parent; smart rules on this group are removed.");
      assert.ok(!(await page.locator("tr.nv-ghead .nv-gname").allInnerTexts()).includes("Lab two"));
      assert.equal(await page.locator('tr.nv-dev[data-did="114"]').getAttribute("data-home"), "0");
    });
  });

  test("set parent, move into a group through the prompt, and add a device", async (t) => {
    await browserTest(t, run, async (s) => {
      const page = await devicesPage(s, run, "mid");
      await page.locator('tr.nv-dev[data-did="112"] .nv-check').check();
      await page.click("#nv-setparent");
      await page.locator(".dlg-parent").waitFor();
      assert.equal(await page.locator("#nv-p-count").innerText(), "1 device selected");
      await page.click("#nv-p-save");
      assert.equal(await page.locator("#nv-p-err").innerText(),
                   "Choose a parent first \u2014 search for a device above and select it.");
      await page.fill("#nv-p-search", "k");
      assert.ok(await page.locator("#nv-p-results button").count() <= 6);
      // A parent in another group: the row gets a chip that leads to it.
      await page.fill("#nv-p-search", "core-rtr");
      await page.locator("#nv-p-results button").first().click();
      assert.match(await page.locator("#nv-p-results button.is-chosen").innerText(), /\u2713 selected$/);
      await s.shot("parent-dialog", page);
      await Promise.all([page.waitForNavigation(), page.click("#nv-p-save")]);
      await page.waitForSelector("#nv-treebody");
      assert.match(await page.locator('tr.nv-dev[data-did="112"] .nv-depchip').innerText(), /via core-rtr-1/);

      // Move through the prompt into Head office.
      await page.locator('tr.nv-dev[data-did="113"] .nv-check').check();
      const index = await page.evaluate(() => window.NV_BOOT.groups.findIndex((g) => g.name === "Head office") + 1);
      let question = "";
      page.once("dialog", (d) => { question = d.message(); d.accept(String(index)); });
      await Promise.all([page.waitForNavigation(), page.click("#nv-move")]);
      await page.waitForSelector("#nv-treebody");
      assert.match(question, /^Move 1 device to which group\?\n/);
      assert.match(question, /Enter a number:$/);
      assert.equal(await page.locator('tr.nv-dev[data-did="113"]').getAttribute("data-home"), "101");

      // Add a device: an address in use is refused, a new one is added.
      await page.click("#nv-adddev");
      await page.locator(".dlg-adddev").waitFor();
      await page.click("#nv-a-save");
      assert.equal(await page.locator("#nv-a-nameerr").innerText(),
                   "Enter a display name \u2014 it is how the device is listed in the tree.");
      await page.fill("#nv-a-name", "bench-box");
      await page.fill("#nv-a-addr", "10.20.0.1");
      await page.click("#nv-a-save");
      await page.waitForFunction(() => document.getElementById("nv-a-addrerr").textContent !== "");
      assert.equal(await page.locator("#nv-a-addrerr").innerText(),
                   "A device with this address already exists \u2014 open it from the tree, or use a different address.");
      await s.shot("add-device-dialog", page);
      await page.fill("#nv-a-addr", "10.99.0.1");
      await Promise.all([page.waitForNavigation(), page.click("#nv-a-save")]);
      await page.waitForSelector("#nv-treebody");
      assert.equal(await page.locator("tr.nv-dev", { hasText: "bench-box" }).locator(".c-ip").innerText(), "10.99.0.1");

      // Escape closes a dialog and gives the focus back.
      await page.click("#nv-adddev");
      await page.locator(".dlg-adddev").waitFor();
      await page.keyboard.press("Escape");
      assert.equal(await page.locator("#nv-modal").isHidden(), true);
      assert.equal(await page.evaluate(() => document.activeElement.id), "nv-adddev");
    });
  });

  test("the dependency chip jumps to its row", async (t) => {
    await browserTest(t, run, async (s) => {
      const page = await devicesPage(s, run, "junior");
      // A junior sees no editing tools.
      assert.equal(await page.locator("#nv-newgroup").isVisible(), false);
      // The chip set by the parent test above, with the target's group folded.
      const caret = page.locator('tr.nv-ghead[data-gid="101"] .nv-caret');
      await caret.click();
      assert.equal(await caret.getAttribute("aria-expanded"), "false");
      assert.equal(await page.locator('tr.nv-dev[data-did="102"]').isVisible(), false);
      await page.locator('tr.nv-dev[data-did="112"] .nv-depchip').click();
      await page.waitForSelector('tr.nv-dev[data-did="102"].is-hilite');
      assert.equal(await caret.getAttribute("aria-expanded"), "true");
      assert.equal(await page.locator('tr.nv-dev[data-did="102"]').isVisible(), true);
      await s.shot("dependency-jump", page);

    });
  });
  test("runs discovery through the options dialog and reloads after the sweep", async (t) => {
    await browserTest(t, run, async (s) => {
      const page = await devicesPage(s, run, "senior");
      // The first poll at load leaves the button usable.
      await page.waitForFunction(() => !document.getElementById("nv-rundisc").disabled);
      await page.click("#nv-rundisc");
      const dialog = page.getByRole("dialog", { name: "Run discovery" });
      await dialog.waitFor();
      await dialog.locator("textarea").fill("127.0.0.1/32");
      await s.shot("run-discovery-dialog", page);
      const seen = [];
      await page.exposeFunction("nvSawChip", (text) => seen.push(text));
      await page.evaluate(() => {
        const chip = document.querySelector(".nv-discochip");
        new MutationObserver(() => window.nvSawChip(chip.textContent)).observe(chip, { childList: true, characterData: true, subtree: true });
      });
      await Promise.all([
        page.waitForNavigation({ timeout: 120000 }),
        dialog.locator('button[type="submit"]').click(),
      ]);
      await page.waitForSelector("#nv-treebody");
      assert.ok(seen.includes("starting discovery\u2026"), seen.join(" | "));
      // The chip says what was found and what the address filter left out
      // (the scope's loopback address), and why.
      const st = await page.evaluate(() => fetch("/api/discovery/status").then((r) => r.json()));
      assert.ok(st.last_filtered >= 1, JSON.stringify(st));
      assert.ok(seen.includes("discovery finished \u2014 " + st.last_found + " found, " + st.last_filtered +
                              " left out by the address filter (" + st.last_filtered_why + ") \u2014 refreshing\u2026"),
                seen.join(" | "));
    });
  });
});

test.describe("the probe dialog with a remote probe", () => {
  let run;
  test.before(async () => {
    run = await startConsole({ seed: "inventoryprobe" });
  });
  test.after(async () => {
    await closeBrowser();
    if (run) await run.stop();
  });

  test("opens and says when the probe list cannot be read", async (t) => {
    await browserTest(t, run, async (s) => {
      // The probe list fails to answer.
      s.expectStatus("/api/probes", 503);
      const page = await devicesPage(s, run, "mid");
      await page.route("**/api/probes", (r) => r.fulfill({ status: 503, contentType: "text/plain", body: "busy" }));
      await page.locator('tr.nv-dev[data-did="111"] .nv-check').check();
      await page.locator('tr.nv-dev[data-did="112"] .nv-check').check();
      assert.equal(await page.locator("#nv-assignprobe").isVisible(), true);
      const reach = page.waitForResponse((r) => r.url().includes("/api/device/reach?dids=111,112"));
      await page.click("#nv-assignprobe");
      await page.locator(".dlg-assignprobe").waitFor();
      // The reach of the selection labels the places that tried it.
      const answer = await (await reach).json();
      assert.equal(answer.ok, true);
      const local = answer.vantages.find((v) => v.pbid <= 1);
      const tried = local ? local.reached + local.not_reached : 0;
      await page.waitForFunction(() => document.querySelector("#nv-r-probe option").hasAttribute("data-label"));
      assert.equal(await page.locator("#nv-r-probe option").first().innerText(),
                   "This server (local)" + (tried ? ` (reaches ${local.reached} of ${answer.n} selected)` : ""));
      assert.equal(await page.locator("#nv-r-count").innerText(), "2 devices selected");
      assert.equal(await page.locator("#nv-r-summary").innerText(), "Now: 2 on This server.");
      await page.waitForFunction(() => document.getElementById("nv-r-status").textContent !== "");
      assert.equal(await page.locator("#nv-r-status").innerText(),
                   "Could not assign: the probe list could not be read. Close the dialog and try again.");
      assert.equal(await page.locator("#nv-r-save").isDisabled(), true);
      await s.shot("probe-dialog-unreadable", page);
    });
  });

  test("lists the remote probe and assigns the selection to it", async (t) => {
    await browserTest(t, run, async (s) => {
      const page = await devicesPage(s, run, "mid");
      await page.locator('tr.nv-dev[data-did="111"] .nv-check').check();
      await page.locator('tr.nv-dev[data-did="112"] .nv-check').check();
      assert.equal(await page.locator("#nv-assignprobe").isVisible(), true);
      const reach = page.waitForResponse((r) => r.url().includes("/api/device/reach?dids=111,112"));
      await page.click("#nv-assignprobe");
      await page.locator(".dlg-assignprobe").waitFor();
      // The reach of the selection labels the places that tried it.
      const answer = await (await reach).json();
      assert.equal(answer.ok, true);
      const local = answer.vantages.find((v) => v.pbid <= 1);
      const tried = local ? local.reached + local.not_reached : 0;
      await page.waitForFunction(() => document.querySelector("#nv-r-probe option").hasAttribute("data-label"));
      assert.equal(await page.locator("#nv-r-probe option").first().innerText(),
                   "This server (local)" + (tried ? ` (reaches ${local.reached} of ${answer.n} selected)` : ""));
      assert.equal(await page.locator("#nv-r-count").innerText(), "2 devices selected");
      assert.equal(await page.locator("#nv-r-summary").innerText(), "Now: 2 on This server.");
      // The probe list names the seeded probe; assigning moves both devices.
      const option = page.locator('#nv-r-probe option[value="5"]');
      await option.waitFor({ state: "attached", timeout: 30000 });
      assert.equal(await option.innerText(), "branch-probe");
      await page.waitForFunction(() => !document.getElementById("nv-r-save").disabled);
      await page.selectOption("#nv-r-probe", "5");
      await s.shot("probe-dialog-listed", page);
      const saved = page.waitForResponse((r) => r.url().endsWith("/api/device/probe"));
      await page.click("#nv-r-save");
      assert.equal((await saved).status(), 200);  // then the page reloads
      await page.waitForSelector("#nv-treebody");
      await page.waitForFunction(() => {
        const d = (window.NV_BOOT.devices || []).filter((x) => String(x.id) === "111" || String(x.id) === "112");
        return d.length === 2 && d.every((x) => +x.pbid === 5);
      }, null, { timeout: 30000 });
      await s.shot("probe-dialog-assigned", page);
    });
  });
});
