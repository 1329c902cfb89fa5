// The ticket pages on a running console over the tickets seed set: the
// queue under each filter, with tabs, and the full page of one incident
// render without problems; acknowledge, assign to me, clear (the confirm
// declined, then accepted), reopen, an empty and a sent note, deleting one
// archived incident and the whole archive as a senior; a session ended
// meanwhile sends the next action to the sign-in page; the incident the
// running service raises itself is acknowledged in the queue and the CSV
// downloads with curl and the session cookie.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const { execFileSync } = require("node:child_process");
const { startConsole, browserTest, closeBrowser, addLink } = require("./harness");

let run;
test.before(async () => {
  run = await startConsole({ seed: "tickets" });
});
test.after(async () => {
  await closeBrowser();
  if (run) await run.stop();
});

async function rowIds(page) {
  return page.locator("a.tk-idlink").allInnerTexts();
}

test("the queue renders under each filter, with tabs, and the full page of one incident", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("junior");
    const filters = {
      "": ["NV-201", "NV-202", "NV-203"],
      unacked: ["NV-201", "NV-203"],
      ack: ["NV-202"],
      cleared24: ["NV-204"],
      all: ["NV-201", "NV-202", "NV-203", "NV-204"],
      archived: ["NV-205", "NV-206"],
    };
    for (const [filter, ids] of Object.entries(filters)) {
      await page.goto(run.url + "/tickets" + (filter ? "?filter=" + filter : ""));
      assert.deepEqual((await rowIds(page)).filter((x) => /^NV-20[1-7]$/.test(x)), ids, filter);
      assert.equal(await page.locator(".tk-pill.on").count(), 1);
      assert.equal(await page.locator('.nv-nav a[aria-current="page"]').innerText(), "Alerts");
      await s.shot("queue-" + (filter || "active"), page);
    }
    const summary = await page.locator("[data-tk-summary]").innerText();
    assert.match(summary, /active — /);
    // The device name reaches the page as text.
    assert.ok((await page.locator(".tk-c-dev a").first().innerText()).includes("edge <rtr> & \"1\""));
    // Tabs: two open, one focused with its detail.
    await page.goto(run.url + "/tickets?tabs=201,5,abc,203&active=201");
    assert.equal(await page.locator(".nv-dtab-grp").count(), 2);
    assert.equal((await page.locator(".nv-dtab.is-active").textContent()).trim(), "critical — NV-201");
    assert.ok((await page.locator("[data-tk-timeline]").innerText()).includes("Looking at the uplink <now>"));
    assert.ok((await page.locator(".tk-nfail").innerText()).includes("1 failed"));
    await s.shot("queue-tabs-focused", page);
    // Closing the focused tab goes back to the queue with the other one.
    await page.click('[aria-label="Close incident NV-201 tab"]');
    await page.waitForURL(/\/tickets\?tabs=203$/);
    assert.equal(await page.locator(".nv-dtab-grp").count(), 1);
    // The full page.
    await page.goto(run.url + "/ticket?aid=201");
    assert.equal(await page.locator(".tk-crumb").count(), 1);
    assert.equal(await page.locator(".nv-dtabs").count(), 0);
    assert.equal(await page.locator("text=Open full page").count(), 0);
    assert.equal(await page.locator("[data-tk-ack]").count(), 1);
    await s.shot("detail-201", page);
    s.expectStatus("/ticket?aid=999", 404);
    const missing = await page.goto(run.url + "/ticket?aid=999");
    assert.equal(missing.status(), 404);
    assert.ok((await page.locator("body").innerText()).includes("Incident not found."));
  });
});

test("acknowledge, assign, clear, reopen and notes work live", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("mid");
    let asked = "";
    let answer = false;
    page.on("dialog", (d) => {
      asked = d.message();
      if (answer) d.accept(); else d.dismiss();
    });
    // Acknowledge from the queue.
    await page.goto(run.url + "/tickets");
    await Promise.all([page.waitForNavigation(), page.click('[data-tk-ack="203"]')]);
    assert.equal(await page.locator('[data-tk-ack="203"]').count(), 0);
    assert.equal(await page.locator('[data-tk-clear="203"]').count(), 1);
    // Assign to me on the full page of an acknowledged incident.
    await page.goto(run.url + "/ticket?aid=202");
    assert.equal(await page.locator("[data-tk-ack]").count(), 0);
    await Promise.all([page.waitForNavigation(), page.click('[data-tk-assign="202"]')]);
    assert.ok((await page.locator(".tk-rail").innerText()).includes("ui-mid"));
    assert.ok((await page.locator("[data-tk-timeline]").innerText()).includes("Assigned to ui-mid."));
    // Clear: declined changes nothing, accepted clears.
    await page.click('[data-tk-clear="202"]');
    assert.ok(asked.startsWith("Clear this incident?"), asked);
    assert.equal(await page.locator('[data-tk-clear="202"]').count(), 1);
    answer = true;
    await Promise.all([page.waitForNavigation(), page.click('[data-tk-clear="202"]')]);
    assert.equal(await page.locator('[data-tk-reopen="202"]').count(), 1);
    assert.ok((await page.locator("[data-tk-timeline]").innerText()).includes("Cleared by ui-mid."));
    await s.shot("detail-202-cleared", page);
    // Reopen.
    await Promise.all([page.waitForNavigation(), page.click('[data-tk-reopen="202"]')]);
    assert.equal(await page.locator('[data-tk-clear="202"]').count(), 1);
    // An empty note is refused in the page; a note is stored and shown.
    await page.fill("[data-tk-note]", "   ");
    await page.click("[data-tk-send]");
    assert.equal(await page.locator("[data-tk-msg]").innerText(), "Write the note first.");
    assert.equal(await page.locator("[data-tk-msg]").getAttribute("class"), "st-result st-fail");
    await page.fill("[data-tk-note]", "  Replaced the fan <today>  ");
    await Promise.all([page.waitForNavigation(), page.click("[data-tk-send]")]);
    assert.ok((await page.locator("[data-tk-timeline]").innerText()).includes("ui-mid — Replaced the fan <today>"));
    await s.shot("detail-202-noted", page);
  });
});

test("a senior deletes one archived incident, then the whole archive", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("senior");
    let asked = "";
    page.on("dialog", (d) => { asked = d.message(); d.accept(); });
    await page.goto(run.url + "/tickets?filter=archived");
    assert.equal(await page.locator("[data-tk-archdel]").count(), 2);
    await Promise.all([page.waitForNavigation(), page.click('[data-tk-archdel="205"]')]);
    assert.ok(asked.startsWith("Delete archived incident NV-205?"), asked);
    assert.deepEqual((await rowIds(page)).filter((x) => /^NV-20[1-7]$/.test(x)), ["NV-206"]);
    await s.shot("archive-one-left", page);
    await Promise.all([page.waitForNavigation(), page.click("[data-tk-archdelall]")]);
    assert.ok(asked.startsWith("Delete all 1 archived incidents?"), asked);
    assert.equal(await page.locator("[data-tk-archdel]").count(), 0);
    assert.ok((await page.locator(".st-empty").innerText()).startsWith("Nothing here"));
  });
});

test("an action after the session ended goes to the sign-in page", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("mid");
    await page.goto(run.url + "/ticket?aid=201");
    s.expectStatus("/api/ticket/ack", 401);
    await page.context().clearCookies();
    await Promise.all([page.waitForURL(run.url + "/login"), page.click('[data-tk-ack="201"]')]);
  });
});

test("the service's own incident is acknowledged in the queue and exported", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("junior");
    // The service raises an incident for its own network being down in the
    // test's loopback-only namespace shortly after start.
    const own = 'tr:has-text("Norvane server") [data-tk-ack]';
    for (let i = 0; i < 60; i++) {
      await page.goto(run.url + "/tickets?filter=unacked");
      if ((await page.locator(own).count()) > 0) break;
      await page.waitForTimeout(1000);
    }
    const aid = await page.locator(own).first().getAttribute("data-tk-ack");
    assert.ok(aid, "no incident of the service itself in the queue");
    await Promise.all([page.waitForNavigation(), page.click(own)]);
    await page.goto(run.url + "/tickets?filter=ack");
    assert.ok((await page.locator("a.tk-idlink").allInnerTexts()).includes("NV-" + aid));
    await s.shot("own-incident-acknowledged", page);
    const cookie = (await page.context().cookies()).map((c) => c.name + "=" + c.value).join("; ");
    const csv = execFileSync("curl", ["-sk", "--fail", "-H", "Cookie: " + cookie, run.url + "/api/tickets.csv"],
      { encoding: "utf8" });
    const lines = csv.split("\r\n");
    assert.equal(lines[0], "incident,device,alert,severity,status,assignee,raised_at,cleared_at,sensor,place");
    const row = lines.find((l) => l.startsWith("NV-" + aid + ","));
    assert.ok(row, csv);
    assert.match(row, /,acknowledged,ui-junior,/);
    // Without the cookie: no export.
    assert.throws(() => execFileSync("curl", ["-sk", "--fail", run.url + "/api/tickets.csv"], { stdio: "pipe" }));
    // The reports leave the server's own device out, and say what they left.
    await page.goto(run.url + "/reports");
    const exempt = page.locator("[data-rp-exempt]");
    await exempt.waitFor();
    const to = Math.floor(Date.now() / 1000);
    const report = await page.evaluate((u) => fetch(u).then((r) => r.json()),
      `/api/report?type=alerts&from=${to - 7 * 86400}&to=${to + 60}`);
    assert.ok(report.exempt.raised >= 1, JSON.stringify(report.exempt));
    assert.equal(await exempt.innerText(), "Not counted here: the built-in devices (this server's own and its probes'), " +
      `which reports leave out, raised ${report.exempt.raised} alert${report.exempt.raised === 1 ? "" : "s"} in this ` +
      `period, ${report.exempt.open} of them still open. The Alerts page lists them.`);
    await s.shot("reports-exempt", page);
  });
});

test("the network's return closes the offline incident and its all-clear reads as one", async (t) => {
  await browserTest(t, run, async (s) => {
    // A link of the test's own namespace comes up: the canary sees the
    // network back, closes the offline incident and writes its all-clear.
    // It is settled before the page is used.
    await addLink({ name: "nvt0", peer: "nvt1" });
    const page = await s.signIn("mid");
    const allClear = page.locator("tr", { hasText: "monitoring host network restored" }).locator("a.tk-idlink");
    for (let i = 0; i < 120 && (await allClear.count()) === 0; i++) {
      await page.waitForTimeout(1000);
      await page.goto(run.url + "/tickets");
    }
    assert.equal(await allClear.count(), 1, "no all-clear in the queue");
    const aid = (await allClear.innerText()).replace("NV-", "");
    await page.goto(`${run.url}/ticket?aid=${aid}`);
    const facts = await page.locator(".tk-facts-msg").innerText();
    // The outage's times as the console writes times, not Unix seconds.
    assert.match(facts, /^monitoring host network restored — remote monitoring was blind for [^(]+ \(from \d\d \w{3} \d\d:\d\d to \d\d \w{3} \d\d:\d\d\); frozen sensors have resumed$/);
    const resolves = await page.locator('[aria-label="Resolution semantics"]').innerText();
    assert.match(resolves, /This is an all-clear, not a problem: it tells that the monitoring host’s network came back and that monitoring resumed, so there is no condition left to recover\. Acknowledge it once you have read it\. Norvane closes it by itself once it is 60 m old, or you can clear it by hand\./);
    assert.doesNotMatch(resolves, /the moment the condition recovers/);
    await s.shot("network-all-clear", page);
    // The offline incident it follows was closed by the network's return.
    await page.goto(run.url + "/tickets?filter=cleared24");
    const offline = page.locator("tr", { hasText: "monitoring host network offline" });
    assert.ok((await offline.count()) >= 1, "the offline incident was not closed");
    await s.shot("network-offline-closed", page);
  });
});
