// The Events page in the browser against a live console: received rows with
// their device and source line, sender texts shown as text, the Live toggle
// with its label and note, focus in the search box pausing the reload, the
// hide checkbox submitting the form, pills and segments keeping the other
// filters, and the CSV link carrying the page's query; an event file that
// takes no writes named above the controls.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const { startConsole, browserTest, closeBrowser } = require("./harness");

// The page's reload timer is recorded, never run, so that no test races it.
function holdReloadTimer() {
  window.__reloadTimers = [];
  const realSet = window.setTimeout.bind(window);
  const realClear = window.clearTimeout.bind(window);
  window.setTimeout = function (fn, ms, ...rest) {
    if (ms === 15000) {
      const t = { ms, cleared: false };
      window.__reloadTimers.push(t);
      return "held-" + (window.__reloadTimers.length - 1);
    }
    return realSet(fn, ms, ...rest);
  };
  window.clearTimeout = function (id) {
    if (typeof id === "string" && id.startsWith("held-")) {
      window.__reloadTimers[Number(id.slice(5))].cleared = true;
      return;
    }
    realClear(id);
  };
}

async function openEvents(s, run, tier, query = "") {
  const page = await s.signIn(tier);
  await page.addInitScript(holdReloadTimer);
  await page.goto(run.url + "/events" + query);
  await page.waitForSelector("table.ev-t");
  return page;
}

const liveTimers = (page) => page.evaluate(() => window.__reloadTimers.map((t) => t.cleared));

test.describe("the events page", () => {
  let run;
  test.before(async () => {
    run = await startConsole({ seed: "events" });
  });
  test.after(async () => {
    await closeBrowser();
    if (run) await run.stop();
  });

  test("shows the received rows with device and source, sender texts as text", async (t) => {
    await browserTest(t, run, async (s) => {
      const page = await openEvents(s, run, "junior");
      assert.equal(await page.locator('.nv-nav a[aria-current="page"]').innerText(), "Events");
      const disk = page.locator("tr.ev-r", { hasText: "disk full on /var" });
      assert.equal(await disk.locator(".ev-chip").innerText(), "SYSLOG");
      assert.equal(await disk.locator(".ev-sev").innerText(), "CRITICAL");
      assert.equal(await disk.locator(".ev-recv").innerText(), "received from device — syslog");
      assert.equal(await disk.locator(".ev-msg-t").innerText(), "kernel: disk full on /var");
      assert.equal(await disk.locator(".ev-devplain").innerText(), "edge-1");
      const trap = page.locator("tr.ev-r", { hasText: "linkDown" });
      assert.equal(await trap.locator(".ev-chip").innerText(), "TRAP");
      const hostile = page.locator("tr.ev-r", { hasText: "window.__pwned" });
      assert.equal(await hostile.locator(".ev-msg-t").innerText(), 'app"x: <script>window.__pwned=1</script> = formula');
      assert.equal(await hostile.locator(".ev-devplain").innerText(), "<img src=x onerror=alert(1)>");
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      const recovered = page.locator("tr.ev-r", { hasText: "Recovered" });
      assert.equal(await recovered.locator("a.ev-tklink").innerText(), "NV-77");
      assert.equal(await recovered.locator(".ev-dev a").innerText(), "core-sw <1>");
      assert.match(await page.locator("[data-ev-summary]").innerText(), /shown · \d+ events in the last 48 h/);
      assert.match(await page.locator("[data-ev-receivers]").innerText(), /^Receivers:/);
      assert.match(await page.locator(".ev-foot").innerText(), /Kept for 90 days/);
      await s.shot("events", page);
    });
  });

  test("Live flips its label and note, and focus in the search box stops the reload", async (t) => {
    await browserTest(t, run, async (s) => {
      const page = await openEvents(s, run, "mid");
      const live = page.locator("[data-ev-live]");
      const note = page.locator("[data-ev-livenote]");
      assert.equal(await live.getAttribute("aria-pressed"), "true");
      assert.equal((await live.innerText()).trim(), "● Live");
      assert.deepEqual(await liveTimers(page), [false]);
      await live.click();
      assert.equal(await live.getAttribute("aria-pressed"), "false");
      assert.equal((await live.innerText()).trim(), "❚❚ Paused");
      assert.equal(await note.innerText(), "stream frozen — new events queue silently");
      assert.deepEqual(await liveTimers(page), [true]);
      await live.click();
      assert.equal(await note.innerText(), "following new events");
      assert.deepEqual(await liveTimers(page), [true, false]);
      await page.locator("input.ev-q").focus();
      assert.equal(await live.getAttribute("aria-pressed"), "false");
      assert.equal(await note.innerText(), "stream frozen — new events queue silently");
      assert.deepEqual(await liveTimers(page), [true, true]);
      await s.shot("paused", page);
    });
  });

  test("the hide checkbox submits, pills and segments keep the other filters, the CSV link the query", async (t) => {
    await browserTest(t, run, async (s) => {
      // The sender's app is searched as well: only the seeded syslog row has
      // it, whatever the server raises about its own disk meanwhile.
      const page = await openEvents(s, run, "junior", "?range=21600&q=kernel");
      assert.equal(await page.locator("tr.ev-r").count(), 1);
      const pill = page.locator(".ev-pills a", { hasText: "Traps" });
      assert.equal(await pill.getAttribute("href"), "/events?type=traps&range=21600&q=kernel");
      const seg = page.locator(".ev-src a", { hasText: "Received from devices" });
      assert.equal(await seg.getAttribute("href"), "/events?src=recv&range=21600&q=kernel");
      assert.equal(await page.locator("[data-ev-csv]").getAttribute("href"), "/api/events.csv?range=21600&q=kernel");
      await Promise.all([page.waitForURL(/hide=1/), page.locator('input[name="hide"]').click()]);
      const url = new URL(page.url());
      assert.equal(url.searchParams.get("hide"), "1");
      assert.equal(url.searchParams.get("q"), "kernel");
      assert.equal(url.searchParams.get("range"), "21600");
      await page.waitForSelector("table.ev-t");
      assert.equal(await page.locator('input[name="hide"]').isChecked(), true);
      await Promise.all([page.waitForURL(/type=traps/), page.locator(".ev-pills a", { hasText: "Traps" }).click()]);
      const after = new URL(page.url());
      assert.equal(after.searchParams.get("hide"), "1");
      assert.equal(after.searchParams.get("q"), "kernel");
      assert.equal(await page.locator(".ev-pills a.on").getAttribute("aria-current"), "true");
      const csv = await page.evaluate(async (href) => {
        const r = await fetch(href);
        return { type: r.headers.get("content-type"), body: await r.text() };
      }, await page.locator("[data-ev-csv]").getAttribute("href"));
      assert.equal(csv.type, "text/csv");
      // A MONITOR row of a stretch the server was not observing may come first.
      assert.match(csv.body, /^ts,type,severity,message,device,site,ticket\r\n/);
      assert.match(csv.body, /\r\n\d+,SYSLOG,critical,kernel: disk full on \/var,edge-1,,\r\n/);
    });
  });

  test("the console's routes keep the floor save's method and tier", async (t) => {
    await browserTest(t, run, async (s) => {
      s.expectStatus("/api/eventrule/floorsave", 405);
      s.expectStatus("/api/eventrule/floorsave", 403);
      const post = (page, body) => page.evaluate(async (b) => {
        const r = await fetch("/api/eventrule/floorsave", {
          method: "POST", headers: { "Content-Type": "application/x-www-form-urlencoded" }, body: b });
        return { status: r.status, body: await r.text() };
      }, body);
      const junior = await openEvents(s, run, "junior");
      const refused = await post(junior, "floor=info");
      assert.equal(refused.status, 403);
      assert.match(refused.body, /requires_mid/);
      const mid = await openEvents(s, run, "mid");
      const get = await mid.evaluate(async () => (await fetch("/api/eventrule/floorsave?floor=info")).status);
      assert.equal(get, 405);
      const saved = await post(mid, "floor=warning&kinds_off=flow,syslog,bogus");
      assert.equal(saved.status, 200);
      assert.equal(saved.body, '{"floor":"warning","source":"settings","kinds_off":"syslog,flow"}');
      const read = await mid.evaluate(async () => (await fetch("/api/eventrule/floor")).text());
      assert.equal(read, '{"floor":"warning","source":"settings","kinds_off":"syslog,flow"}');
    });
  });
});

test.describe("the events page beside an event file that takes no writes", () => {
  let run;
  let hurt = "";
  let immutable = false;
  test.before(async () => {
    run = await startConsole({
      seed: "events",
      beforeStart: (home) => {
        hurt = path.join(home, "events", "events-1.db");
        try {
          execFileSync("chattr", ["+i", hurt], { stdio: "ignore" });
          immutable = true;
        } catch (e) {
          immutable = false;
        }
      },
    });
  });
  test.after(async () => {
    await closeBrowser();
    if (run) await run.stop();
    if (immutable) execFileSync("chattr", ["-i", hurt]);
  });

  test("names the file and why above the controls", async (t) => {
    if (!immutable) {
      t.skip("chattr +i is refused on this file system");
      return;
    }
    await browserTest(t, run, async (s) => {
      const page = await openEvents(s, run, "junior");
      const banner = page.locator(".ev-banner-warn");
      assert.equal(await banner.getAttribute("role"), "status");
      assert.equal(await banner.locator("strong").innerText(), "Event files need attention.");
      assert.equal(await banner.locator("li").first().innerText(),
                   hurt + " takes no writes: it is read-only (Operation not permitted); its events are read, new " +
                   "events go to the other files");
      assert.ok(await page.locator("tr.ev-r", { hasText: "disk full on /var" }).count() >= 1);
      await s.shot("events-file-notes", page);
    });
  });
});
