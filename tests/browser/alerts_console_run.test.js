// A console run whose namespace has a working non-loopback link (a veth pair
// of its own, so the service is not network-blind): the SSH port sensor of
// a device on 127.0.0.1 finds the port closed, its incident appears on
// "/alerts" and is acknowledged there; its ping fills the home page's heat
// map under "Central"; a `logger` line to the syslog receiver shows in the
// home page's events panel.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const { execFileSync } = require("node:child_process");
const { startConsole, browserTest, closeBrowser, addLink } = require("./harness");

let run;
test.before(async () => {
  // Inside the test's own namespace only; nothing leaves it.
  await addLink({ name: "nvt0", peer: "nvt1", address: "10.254.0.1/24" });
  run = await startConsole({ seed: "closedport" });
});
test.after(async () => {
  await closeBrowser();
  if (run) await run.stop();
});

test("a closed port's incident is acknowledged on the alerts page", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("junior");
    const row = page.locator('[data-alert-rows="open"] li[data-aid]', { hasText: "SSH port reachable (22)" });
    for (let i = 0; i < 60 && (await row.count()) === 0; i++) {
      await page.waitForTimeout(2000);
      await page.goto(run.url + "/alerts");
    }
    assert.equal(await row.count(), 1, "no incident of the closed port");
    assert.equal(await page.locator("[data-observe]").count(), 0, "the service should be observing");
    await s.shot("alerts-closed-port", page);
    const before = await page.locator("[data-alerts]").getAttribute("data-refreshed");
    await row.locator("[data-alert-action=ack]").click();
    await page.waitForFunction((b) => document.querySelector("[data-alerts]").getAttribute("data-refreshed") !== b,
      before, { timeout: 30000 });
    assert.equal(await row.locator(".alert-ackd").innerText(), "ack\u2019d");
    assert.equal(await row.locator("[data-alert-action=ack]").count(), 0);
    await s.shot("alerts-closed-port-acked", page);
  });
});

test("a logger line shows in the home page's events panel", async (t) => {
  await browserTest(t, run, async (s) => {
    await run.waitForOutput("[receivers] syslog started");
    const page = await s.signIn("junior");
    execFileSync("logger", ["--udp", "-n", "127.0.0.1", "-P", "514", "--rfc3164", "-t", "kernel", "-p",
      "kern.crit", "console run: disk full on /srv"]);
    const panel = page.locator('[data-panel="events"]');
    for (let i = 0; i < 30; i++) {
      await page.goto(run.url + "/");
      if ((await panel.innerText()).includes("disk full on /srv")) break;
      await page.waitForTimeout(1000);
    }
    assert.ok((await panel.innerText()).includes("disk full on /srv"), await panel.innerText());
    await s.shot("home-events-logger", page);
  });
});

test("the ping of the device fills the home heat map under Central", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("junior");
    const heat = page.locator('[data-panel="heatmap"]');
    for (let i = 0; i < 60; i++) {
      await page.goto(run.url + "/");
      if ((await heat.innerText()).includes("Central") && !(await heat.innerText()).includes("No ")) break;
      await page.waitForTimeout(2000);
    }
    assert.ok((await heat.innerText()).includes("Central"), await heat.innerText());
    await s.shot("home-central-heat", page);
  });
});
