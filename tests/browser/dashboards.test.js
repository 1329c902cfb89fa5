// The custom dashboards on a running console: a senior creates a dashboard
// on "/dash", adds one widget of every type on "/dash/edit" and views it;
// the page script replaces the bodies from the refresh API and keeps the
// cards, asks for "heat=loss" after the loss button and keeps an opened
// site open; the builtin and the custom dashboard show on a wallboard
// address without a session until it is revoked; a junior reads the list
// and the editor but gets no control that changes anything; deleting asks
// first.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const { startConsole, browserTest, closeBrowser } = require("./harness");

let run;
test.before(async () => {
  run = await startConsole({ seed: "tree" });
});
test.after(async () => {
  await closeBrowser();
  if (run) await run.stop();
});

// Every widget type with the fields it needs; the tree seed's group
// "Branch" is device 106 and "core-sw" device 102.
const WIDGETS = [
  { type: "kpis", slot: "strip" },
  { type: "heatmap", slot: "left" },
  { type: "stat", slot: "rail", title: "Core RTT", did: "102", code: "ping_rtt" },
  { type: "chart", slot: "left", title: "Core RTT 6 h", did: "102", code: "ping_rtt", hours: "6" },
  { type: "group", slot: "rail", title: "Branch", gid: "106" },
  { type: "toptalkers", slot: "left", hours: "4" },
  { type: "flowheat", slot: "left" },
  { type: "label", slot: "rail", title: "On call", text: "Call <b>desk</b> {{USER}}" },
  { type: "attention", slot: "left" },
  { type: "events", slot: "rail" },
  { type: "alerts", slot: "rail" },
  { type: "links", slot: "rail" },
  { type: "health", slot: "rail" },
  { type: "hygiene", slot: "strip" },
];

async function post(page, button) {
  await Promise.all([page.waitForNavigation(), page.click(button)]);
}

// Creates a dashboard through the list page; its id.
async function createDashboard(page, name) {
  await page.goto(run.url + "/dash");
  await page.fill("input[name=dname]", name);
  await post(page, "button[value=create]");
  assert.equal(page.url(), run.url + "/dash");
  const href = await page.locator("a.nv-rowlink", { hasText: name }).getAttribute("href");
  return Number(/id=(\d+)/.exec(href)[1]);
}

async function addWidget(page, w) {
  await page.selectOption("select[name=n_type]", w.type);
  await page.selectOption("select[name=n_slot]", w.slot);
  for (const f of ["title", "did", "code", "gid", "hours", "text"]) {
    if (w[f] !== undefined) await page.fill(`input[name=n_${f}]`, w[f]);
  }
  await post(page, "button[value=add]");
  assert.equal(await page.locator(".nv-banner[role=status]").innerText(), "Widget added.");
}

test("a senior builds a dashboard of every widget type and the page refreshes it", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("senior");
    const id = await createDashboard(page, "NOC <b>wall</b>");
    await page.goto(`${run.url}/dash/edit?id=${id}`);
    // The starter widgets go, every type comes in.
    while ((await page.locator("button[value='rm:0']").count()) > 0) await post(page, "button[value='rm:0']");
    for (const w of WIDGETS) await addWidget(page, w);
    assert.equal(await page.locator("select[name$=_type]").count(), WIDGETS.length + 1);
    // Each row reads in words and shows the fields its type reads: the
    // stat widget its device (named) and sensor, the label its text.
    const shown = async (row) => page.locator(`tr[data-dash-row]:has(select[name=w${row}_type]) label.nv-ef:visible`)
      .allInnerTexts();
    const stat = WIDGETS.findIndex((w) => w.type === "stat");
    assert.deepEqual((await shown(stat)).map((t) => t.replace(/\s+/g, " ").trim()),
      ["Heading", "Device core-rtr-1 (10.20.0.1)", "Sensor type", "Sensor"]);
    assert.deepEqual((await shown(WIDGETS.findIndex((w) => w.type === "label"))).map((t) => t.trim()), ["Heading", "Text"]);
    assert.deepEqual((await shown(0)).map((t) => t.trim()), ["Heading"]);
    assert.equal(await page.locator("select[name=w0_type] option:checked").innerText(), "Device and alert counts");
    // Choosing another type in the add row shows that type's fields.
    await page.selectOption("select[name=n_type]", "toptalkers");
    assert.deepEqual((await page.locator("tr[data-dash-row]:has(select[name=n_type]) label.nv-ef:visible").allInnerTexts())
      .map((t) => t.trim()), ["Heading", "Hours shown", "Rows"]);
    const texts = await page.locator("main").innerText();
    for (const key of ["did", "gid", "toptalkers", "flowheat", "kpis"]) assert.ok(!new RegExp(`\\b${key}\\b`).test(texts), key);
    await s.shot("edit-every-type", page);

    await page.goto(`${run.url}/dash?id=${id}`);
    assert.equal(await page.title(), "NOC <b>wall</b> \u2014 Norvane");
    assert.equal(await page.locator("h1").innerText(), "NOC <b>wall</b>");
    assert.equal(await page.locator("main b").count(), 0);
    const keys = await page.locator("[data-panel]").evaluateAll((els) => els.map((e) => e.dataset.panel));
    assert.equal(keys.length, WIDGETS.length);
    for (const w of WIDGETS.filter((x) => !["stat", "chart", "group", "toptalkers", "flowheat", "label"].includes(x.type))) {
      assert.ok(keys.includes(w.type), w.type);
    }
    // Typed text stays text, placeholders included.
    assert.ok((await page.locator("body").innerText()).includes("Call <b>desk</b> {{USER}}"));
    // a console without flow records: the flow widgets say so
    assert.ok((await page.locator("body").innerText()).includes(
      "no flow data in this server\u2019s flow records or in the probes\u2019 summaries"));
    assert.ok((await page.locator("body").innerText()).includes("No flow records from any exporter in this window."));
    assert.equal(await page.locator(".nv-user").innerText(), run.accounts.senior.user);
    assert.equal(await page.locator("body").getAttribute("data-nv-tier"), "senior");
    assert.equal(await page.locator('.dash-actions a[href="/dash"]').innerText(), "Dashboards");
    await s.shot("dashboard-every-type", page);

    // A refresh replaces the bodies and keeps the cards.
    await page.evaluate(() => {
      for (const c of document.querySelectorAll("[data-panel]")) {
        c.nvKept = true;
        (c.querySelector(".nv-panel-body") || c).insertAdjacentHTML("beforeend", "<i class=stale-mark></i>");
      }
    });
    const api = `${run.url}/api/dashboard?d=${id}`;
    const refreshed = page.waitForResponse((r) => r.url() === api && r.status() === 200);
    await page.evaluate(() => window.nvDashboardRefresh());
    await refreshed;
    await page.waitForFunction(() => document.querySelectorAll(".stale-mark").length === 0);
    assert.ok(await page.locator("[data-panel]").evaluateAll((els) => els.every((e) => e.nvKept === true)));
    assert.equal(await page.locator("[data-panel]").count(), WIDGETS.length);

    // An opened site stays open across a refresh; the loss button asks for
    // the loss map.
    const site = page.locator("[data-site-toggle]").first();
    if ((await site.count()) > 0) {
      await site.click();
      assert.equal(await site.getAttribute("aria-expanded"), "true");
      const block = await site.getAttribute("aria-controls");
      const again = page.waitForResponse((r) => r.url() === api && r.status() === 200);
      await page.evaluate(() => window.nvDashboardRefresh());
      await again;
      await page.waitForFunction(() => document.querySelector("[data-refreshed]"));
      assert.equal(await page.locator("[data-site-toggle]").first().getAttribute("aria-expanded"), "true");
      assert.equal(await page.locator(`[id="${block}"]`).isVisible(), true);
    }
    const loss = page.waitForResponse((r) => r.url() === api + "&heat=loss" && r.status() === 200);
    await page.click("[data-heat=loss]");
    await loss;
    await page.waitForSelector('[data-heat="loss"][aria-pressed="true"]');
    await s.shot("dashboard-loss", page);
  });
});

test("wallboard addresses show the builtin and a custom dashboard without a session until revoked", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("senior");
    const id = await createDashboard(page, "Lobby screen");
    const builtin = Number(/id=(\d+)/.exec(await page.locator("a.nv-rowlink", { hasText: "Operations overview" }).getAttribute("href"))[1]);
    const addresses = {};
    for (const d of [builtin, id]) {
      await page.goto(`${run.url}/dash/edit?id=${d}`);
      await post(page, "button[value=wall_on]");
      assert.ok((await page.locator(".nv-banner[role=status]").innerText()).includes("shown ONCE"));
      const address = await page.locator(".dashw-value").innerText();
      assert.match(address, /^https:\/\/127\.0\.0\.1:\d+\/wall\?t=[0-9a-f]{64}$/);
      addresses[d] = address.slice(run.url.length);
      await s.shot(`wall-issued-${d}`, page);
    }
    await page.goto(run.url + "/dash");
    assert.equal(await page.locator(".nv-badge-warn", { hasText: "on" }).count(), 2);

    const wall = await s.newPage();
    for (const d of [builtin, id]) {
      await wall.goto(run.url + addresses[d]);
      assert.equal(await wall.locator(".nv-user").count(), 0);
      assert.equal(await wall.locator("form").count(), 0);
      assert.equal(await wall.locator('meta[http-equiv="refresh"]').getAttribute("content"), "30");
      assert.equal(await wall.locator(".wall-bar h1").innerText(), d === id ? "Lobby screen" : "Operations overview");
      assert.ok((await wall.locator("[data-panel]").count()) >= 1);
      await s.shot(`wall-${d === id ? "custom" : "builtin"}`, wall);
    }
    await page.goto(`${run.url}/dash/edit?id=${id}`);
    await post(page, "button[value=wall_off]");
    assert.equal(await page.locator(".nv-banner[role=status]").innerText(), "Wallboard token revoked.");
    await wall.goto(run.url + addresses[id]);
    assert.equal(await wall.locator("p").innerText(), "Not found.");
    await s.shot("wall-revoked", wall);
    await wall.goto(run.url + addresses[builtin]);
    assert.equal(await wall.locator(".wall-bar h1").innerText(), "Operations overview");
  });
});

test("a junior reads the dashboards but gets no control that changes them", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("junior");
    await page.goto(run.url + "/dash");
    assert.ok((await page.locator("a.nv-rowlink").count()) >= 1);
    assert.equal(await page.locator("input[name=dname]").count(), 0);
    assert.equal(await page.locator("form").count(), 0);
    assert.equal(await page.locator("[role=note]").innerText(), "Changing dashboards needs the senior tier.");
    await s.shot("list-junior", page);
    const href = await page.locator("a.nv-rowlink").first().getAttribute("href");
    await page.goto(run.url + href.replace("/dash?", "/dash/edit?"));
    assert.equal(await page.locator("fieldset[disabled]").count(), 1);
    assert.equal(await page.locator("button[value=save]").isDisabled(), true);
    await s.shot("edit-junior", page);
    await page.goto(run.url + href);
    assert.ok((await page.locator("[data-panel]").count()) >= 1);
  });
});

test("deleting a dashboard asks first and home follows the choice", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("senior");
    const id = await createDashboard(page, "Short lived");
    // Made home, it is what "/" shows.
    await page.locator("tr", { hasText: "Short lived" }).locator("button[value=home]").click();
    await page.waitForLoadState();
    await page.goto(run.url + "/");
    assert.equal(await page.locator("h1").innerText(), "Short lived");
    await s.shot("home-custom", page);
    await page.goto(run.url + "/dash");
    let asked = "";
    page.once("dialog", (d) => { asked = d.message(); d.dismiss(); });
    await page.locator("tr", { hasText: "Short lived" }).locator("button[value=del]").click();
    assert.equal(asked, "Delete this dashboard? This cannot be undone.");
    assert.equal(await page.locator("a.nv-rowlink", { hasText: "Short lived" }).count(), 1);
    page.once("dialog", (d) => d.accept());
    await Promise.all([page.waitForNavigation(), page.locator("tr", { hasText: "Short lived" }).locator("button[value=del]").click()]);
    assert.equal(await page.locator("a.nv-rowlink", { hasText: "Short lived" }).count(), 0);
    await page.goto(`${run.url}/dash?id=${id}`);
    assert.equal(await page.locator(".dashw-note").innerText(), "No such dashboard.");
    await page.goto(run.url + "/");
    assert.equal(await page.locator("[data-home-refresh]").count(), 1);
  });
});
