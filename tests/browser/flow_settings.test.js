// Settings › Flow collection and Settings › Flow applications on a running
// console: a senior changes the NetFlow port (the answer says a restart is
// needed), is refused beside the field for a value out of range and for two
// listeners on one port, sees that only the changed values are saved (the
// others keep their source) and when each takes effect, and after a reload
// sees the saved port with its source and the restart sentence; adds, edits, reorders and removes an
// application rule, is refused beside the ports field, and sees a stored
// rule that does not compile with its reason. A mid user and a junior get no
// flow section.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const { startConsole, browserTest, closeBrowser } = require("./harness");

let run;
test.before(async () => {
  run = await startConsole({ seed: "empty" });
});
test.after(async () => {
  await closeBrowser();
  if (run) await run.stop();
});

async function openFlows(s, hash) {
  const page = await s.signIn("senior");
  await page.goto(run.url + "/settings#" + hash);
  return page;
}

test("the flow collection settings are edited, refused beside their field and read back", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await openFlows(s, "st-flows");
    await page.waitForSelector("[data-st-fl-form]:not([hidden])");
    const live = page.locator("[data-st-flows] .st-live");
    assert.match(await live.innerText(), /NetFlow\/IPFIX listening on UDP \d+ since /);
    assert.equal(await page.locator("#st-fl-topn").inputValue(), "50");
    assert.match(await page.locator("[data-st-fl-src='flow_topn']").innerText(), /^(default|from norvand\.cnf)$/);
    const nf = Number(await page.locator("#st-fl-nf").inputValue());
    const sf = Number(await page.locator("#st-fl-sf").inputValue());
    await s.shot("flow-collection", page);

    // a value out of range: the field says why, nothing is saved
    await page.fill("#st-fl-topn", "500");
    await page.click("[data-st-fl-save]");
    const topnMsg = page.locator("[data-st-fl-msg='flow_topn']");
    await topnMsg.filter({ hasText: "Talkers kept per minute must be a number from 1 to 200." }).waitFor();
    assert.equal(await page.locator("[data-st-fl-result]").innerText(), "Nothing was saved: see Talkers kept per minute above.");
    assert.equal(await page.locator("#st-fl-topn").getAttribute("aria-invalid"), "true");
    await s.shot("flow-collection-refused", page);

    // two listeners on one port: refused beside the port changed, naming both
    await page.fill("#st-fl-topn", "60");
    await page.fill("#st-fl-sf", String(nf));
    await page.click("[data-st-fl-save]");
    await page.locator("[data-st-fl-msg='flow_sf_port']")
      .filter({ hasText: "The sFlow UDP port and the NetFlow/IPFIX UDP port are both " + nf }).waitFor();

    // a new NetFlow port and talkers per minute: saved, one needing a restart
    await page.fill("#st-fl-sf", String(sf));
    await page.fill("#st-fl-nf", String(nf + 1));
    await page.click("[data-st-fl-save]");
    const result = page.locator("[data-st-fl-result]");
    await result.filter({ hasText: "Saved the NetFlow/IPFIX port and talkers kept per minute." }).waitFor();
    const said = await result.innerText();
    assert.match(said, /In force now: talkers kept per minute\./);
    assert.match(said, new RegExp("The NetFlow/IPFIX port takes effect when the service restarts; until then the " +
      "listeners keep running with NetFlow/IPFIX UDP " + nf + " and sFlow UDP " + sf + "\\."));
    // only what was changed is saved: the others keep their source
    assert.equal(await page.locator("[data-st-fl-src='flow_nf_port']").innerText(), "saved here \u00b7 in force after a restart");
    assert.equal(await page.locator("[data-st-fl-src='flow_topn']").innerText(), "saved here");
    for (const key of ["flow_sf_port", "flow_bind", "flow_retention_days", "flow_store_max_mb", "flow_hourly_days"])
      assert.match(await page.locator(`[data-st-fl-src='${key}']`).innerText(), /^(default|from norvand\.cnf)$/, key);
    await s.shot("flow-collection-saved", page);

    // saving again without a change stores nothing
    await page.click("[data-st-fl-save]");
    await result.filter({ hasText: "Nothing changed, so nothing was saved." }).waitFor();

    // the sFlow switch off posts port 0
    await page.uncheck("[data-st-fl-on='flow_sf_port']");
    assert.equal(await page.locator("#st-fl-sf").isDisabled(), true);
    await page.click("[data-st-fl-save]");
    await result.filter({ hasText: "Saved the sFlow port." }).waitFor();

    // read back after a reload
    await page.reload();
    await page.waitForSelector("[data-st-fl-form]:not([hidden])");
    assert.equal(await page.locator("#st-fl-nf").inputValue(), String(nf + 1));
    assert.equal(await page.locator("#st-fl-topn").inputValue(), "60");
    assert.equal(await page.locator("[data-st-fl-src='flow_nf_port']").innerText(), "saved here \u00b7 in force after a restart");
    assert.match(await page.locator("[data-st-fl-src='flow_retention_days']").innerText(), /^(default|from norvand\.cnf)$/);
    assert.equal(await page.locator("[data-st-fl-on='flow_sf_port']").isChecked(), false);
    assert.match(await live.innerText(), /Restart needed: the listeners run with NetFlow\/IPFIX UDP \d+ and sFlow UDP \d+ on every interface/);
    await s.shot("flow-collection-reloaded", page);
  });
});

test("application rules are added, edited, reordered, refused and removed", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await openFlows(s, "st-flowapps");
    await page.waitForSelector("[data-st-flowapps] td");
    const rows = page.locator("[data-st-flowapps] tr[data-flid]");
    assert.equal(await rows.count(), 0);

    async function saveRule(name, spec, expect) {
      await page.fill("#st-app-name", name);
      await page.fill("#st-app-spec", spec);
      await page.click("[data-st-app-form] button[type=submit]");
      if (expect) await page.locator("[data-st-app-msg]").filter({ hasText: expect }).waitFor();
    }
    for (const [name, spec] of [["Backups", "tcp/9000-9010"], ["Telemetry", "udp/4739"]]) {
      await page.click("[data-st-app-add]");
      await saveRule(name, spec, "Saved. Traffic that arrives from now on is counted under " + name);
      await rows.filter({ hasText: name }).waitFor();
    }
    // a port list that does not parse: the ports field says why
    await page.click("[data-st-app-add]");
    await saveRule("Broken", "tcp/99999", null);
    const specMsg = page.locator("[data-st-app-fmsg='spec']");
    await specMsg.filter({ hasText: /\S/ }).waitFor();
    assert.equal(await page.locator("#st-app-spec").getAttribute("aria-invalid"), "true");
    await s.shot("flow-rule-refused", page);
    await page.keyboard.press("Escape");

    // edit the first rule's ports, move the second up
    await rows.filter({ hasText: "Backups" }).getByRole("button", { name: "Edit…" }).click();
    assert.equal(await page.locator("#st-app-spec").inputValue(), "tcp/9000-9010");
    await saveRule("Backups", "tcp/9000-9020", "Saved.");
    await rows.filter({ hasText: "tcp/9000-9020" }).waitFor();
    await page.getByRole("button", { name: "Move Telemetry up" }).click();
    await page.locator("[data-st-app-msg]").filter({ hasText: "Moved." }).waitFor();
    await page.waitForFunction(() => {
      const first = document.querySelector("[data-st-flowapps] tr[data-flid] strong");
      return first && first.textContent === "Telemetry";
    });

    // a stored rule that does not compile (written by hand) is listed with its reason
    execFileSync("sqlite3", [path.join(run.home, "mynv.db"),
      "INSERT INTO nrvn_s_flow_list (kind, pbid, subject, state, svalue, seq, detail, updated_at) VALUES " +
      "('app', 0, 'Legacy', 1, 'tcp/70000', 90, '', 0)"]);
    await page.reload();
    await rows.filter({ hasText: "Legacy" }).waitFor();
    const legacy = rows.filter({ hasText: "Legacy" });
    assert.match(await legacy.innerText(), /NOT APPLIED/);
    assert.match(await legacy.locator(".st-app-why").innerText(), /\S/);
    assert.equal(await rows.first().locator("strong").innerText(), "Telemetry");
    assert.equal(await rows.filter({ hasText: "Backups" }).locator(".st-mono").innerText(), "tcp/9000-9020");
    await s.shot("flow-rules", page);

    // remove one, confirmed
    page.once("dialog", (d) => d.accept());
    await rows.filter({ hasText: "Telemetry" }).getByRole("button", { name: "Edit…" }).click();
    await page.click("[data-st-app-remove]");
    await page.locator("[data-st-app-msg]").filter({ hasText: "Deleted." }).waitFor();
    await page.waitForFunction(() => !/Telemetry/.test(document.querySelector("[data-st-flowapps]").textContent));
  });
});

test("a mid user and a junior get no flow section", async (t) => {
  await browserTest(t, run, async (s) => {
    const mid = await s.signIn("mid");
    await mid.goto(run.url + "/settings#st-flows");
    await mid.waitForSelector("#st-types:not([hidden])");
    assert.equal(await mid.locator("#st-flows").count(), 0);
    assert.equal(await mid.locator("#st-flowapps").count(), 0);
    assert.equal(await mid.locator("[data-st-rail] a[href='#st-flows']").count(), 0);
    s.expectStatus("/settings", 403);
    s.expectStatus("/api/flows/settings", 403);
    const junior = await s.signIn("junior");
    const answer = await junior.goto(run.url + "/settings#st-flows");
    assert.equal(answer.status() === 403 || (await junior.locator("#st-flows").count()) === 0, true);
    assert.equal(await junior.locator("[data-st-fl-form]").count(), 0);
    const api = await junior.evaluate(() => fetch("/api/flows/settings").then((r) => r.status));
    assert.equal(api, 403);
    await s.shot("junior-settings", junior);
  });
});
