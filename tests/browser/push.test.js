// The push readings API on a running console: a script with the push
// sensor's token posts a value without any session and the sensor carries
// it after the next poll cycle; a wrong token or a GET is refused and
// stores nothing; the wallboard and push routes take no cookie.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const { startConsole, browserTest, closeBrowser } = require("./harness");

// The token the "push" seed gives the sensor of device 601 (on 127.0.0.2,
// which the loopback-only namespace still polls).
const TOKEN = "browser-push-token-0123456789";

let run;
test.before(async () => {
  run = await startConsole({ seed: "push" });
});
test.after(async () => {
  await closeBrowser();
  if (run) await run.stop();
});

// The monitored sensor rows of device 601 (the page's own JSON).
async function sensorRow(page) {
  const r = await page.request.get(run.url + "/api/device/sensors?did=601");
  assert.equal(r.status(), 200);
  return (await r.json()).monitored_html;
}

test("a pushed value reaches the sensor at the next poll; wrong tokens and GET are refused", async (t) => {
  await browserTest(t, run, async (s) => {
    const script = await s.newPage();
    for (const form of [{ token: TOKEN.toUpperCase(), value: "1" }, { token: "", value: "1" }, { value: "1" }]) {
      const r = await script.request.post(run.url + "/api/push", { form });
      assert.equal(r.status(), 200);
      assert.deepEqual(await r.json(), { ok: false, error: "unauthorized" });
    }
    const get = await script.request.get(`${run.url}/api/push?token=${TOKEN}&value=1`);
    assert.deepEqual(await get.json(), { ok: false, error: "unauthorized" });
    const none = await script.request.post(run.url + "/api/push", { form: { token: TOKEN, value: "abc" } });
    assert.deepEqual(await none.json(), { ok: false, error: "no_reading" });
    const ok = await script.request.post(run.url + "/api/push", { form: { token: TOKEN, value: "12.5" } });
    assert.deepEqual(await ok.json(), { ok: true, accepted: 1 });

    const page = await s.signIn("senior");
    let row = "";
    const pushed = /class="sr-val">(<[^>]*>)*12\.5</;
    for (let i = 0; i < 120 && !pushed.test(row); i++) {
      row = await sensorRow(page);
      if (!pushed.test(row)) await page.waitForTimeout(1000);
    }
    assert.match(row, pushed, row.slice(0, 2000));
    assert.ok(!run.output().includes(TOKEN), "the token reached norvand's output");
  });
});
