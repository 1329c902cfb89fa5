// The harness's own test: a console error, a script that answers 404 and a
// thrown error each fail a browser test and leave its screenshot, console
// log and norvand's output behind; a clean sign-in passes; a link made
// beside addLink fails the next test.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const fs = require("node:fs");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const { startConsole, browserTest, closeBrowser, addLink, removeLink, linkProblems } = require("./harness");

let run;
test.before(async () => {
  run = await startConsole({ seed: "empty" });
});
test.after(async () => {
  await closeBrowser();
  if (run) await run.stop();
});

// Runs a faulty page body and checks that it failed with its artifacts.
async function expectFailure(t, fault, expected) {
  let dir = null;
  await assert.rejects(
    browserTest(t, run, async (s) => {
      dir = s.dir;
      const page = await s.signIn("junior");
      await page.goto(run.url + "/login");
      await fault(page);
    }),
    (err) => {
      assert.match(err.message, expected);
      return true;
    });
  for (const f of ["failure-0.png", "console.log", "norvand.out", "problems.txt"]) {
    assert.ok(fs.existsSync(path.join(dir, f)), "missing artifact " + f);
  }
  assert.match(fs.readFileSync(path.join(dir, "norvand.out"), "utf8"), /Successfully started Web interface/);
}

test("a console error fails the test", async (t) => {
  await expectFailure(t, (page) => page.evaluate(() => console.error("broken on purpose")), /console error: broken on purpose/);
});

test("a script answered 404 fails the test", async (t) => {
  await expectFailure(t, async (page) => {
    await page.evaluate(() => new Promise((resolve) => {
      const s = document.createElement("script");
      s.src = "/nv-not-embedded.js";
      s.onerror = resolve;
      s.onload = resolve;
      document.head.appendChild(s);
    }));
  }, /answer 404: GET .*\/nv-not-embedded\.js/);
});

test("a thrown error fails the test", async (t) => {
  await expectFailure(t, async (page) => {
    await page.evaluate(() => { setTimeout(() => { throw new Error("thrown on purpose"); }, 0); });
    await page.waitForTimeout(200);
  }, /uncaught exception: thrown on purpose/);
});

test("a clean sign-in passes and saves its screenshot", async (t) => {
  const s = await browserTest(t, run, async (s) => {
    const page = await s.newPage();
    await page.goto(run.url + "/login");
    await s.shot("login");
    await s.signIn("senior");
  });
  assert.ok(fs.existsSync(path.join(s.dir, "login.png")));
});

test("the sign-in page's icon is served", async (t) => {
  await browserTest(t, run, async (s) => {
    // Headless Chromium asks for no icon itself: the page asks for it as a
    // browser's tab would, before any sign-in.
    const page = await s.newPage();
    await page.goto(run.url + "/login");
    const icon = await page.evaluate(async () => {
      const r = await fetch("/favicon.ico", { credentials: "omit" });
      const bytes = new Uint8Array(await r.arrayBuffer());
      return { status: r.status, type: r.headers.get("content-type"), head: Array.from(bytes.slice(0, 4)), size: bytes.length };
    });
    assert.strictEqual(icon.status, 200);
    assert.strictEqual(icon.type, "image/x-icon");
    assert.deepStrictEqual(icon.head, [0, 0, 1, 0]);
    assert.ok(icon.size > 100, "icon of " + icon.size + " bytes");
  });
});

test("a link of addLink is settled and one made by hand fails the next test", async (t) => {
  await addLink({ name: "nvh0", peer: "nvh1", address: "10.253.0.1/24" });
  assert.deepStrictEqual(linkProblems(), []);
  const link = JSON.parse(execFileSync("ip", ["-j", "addr", "show", "dev", "nvh0"], { encoding: "utf8" }))[0];
  assert.strictEqual(link.operstate, "UP");
  assert.deepStrictEqual(link.addr_info.map((a) => a.family + " " + a.local), ["inet 10.253.0.1"]);
  execFileSync("ip", ["link", "add", "nvh2", "type", "veth", "peer", "name", "nvh3"]);
  try {
    await assert.rejects(browserTest(t, run, async () => {}), (err) => {
      assert.match(err.message, /^before the test, this network namespace's links changed outside addLink:\n/);
      assert.match(err.message, /\nthe link nvh2 was not made by the harness's addLink(\n|$)/);
      assert.match(err.message, /\nthe link nvh3 was not made by the harness's addLink(\n|$)/);
      return true;
    });
  } finally {
    execFileSync("ip", ["link", "del", "nvh2"]);
  }
  removeLink("nvh0");
  assert.deepStrictEqual(linkProblems(), []);
  await browserTest(t, run, async () => {});
});
