// The settings page's "Remote probes" card over a running console with
// four seeded probes (reporting, paused, never reported) and a pending
// installer download, the gateway listening: the gateway line, the pending
// line, badges, methods, counts and health lines and the version arrow; a
// minted token shows its secret once; pause, resume, auto-update, disable
// and enable say their sentences and the table follows; the scope row adds
// and removes a scope; the flow row saves and names the export target;
// a probe whose readings were dropped says how many; delete asks with the
// probe's name.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const { startConsole, browserTest, closeBrowser } = require("./harness");

test.describe("probes card", () => {
  test.after(async () => {
    await closeBrowser();
  });

  test("lists the probes and acts on them", async (t) => {
    const run = await startConsole({ seed: "probes" });
    try {
      await browserTest(t, run, async (s) => {
        const page = await s.signIn("senior");
        await page.goto(run.url + "/settings#st-probes");
        const card = page.locator("[data-probes-panel]");
        const rows = page.locator("[data-probes-rows]");
        const msg = page.locator("[data-probes-msg]");
        const row = (name) => rows.locator("tr[data-pbid]", { hasText: name });
        await row("branch-north").waitFor({ timeout: 60000 });
        assert.match(await page.locator("[data-probes-gwmsg]").innerText(), /^Gateway listening on port \d+\.$/);
        const pending = await page.locator("[data-probes-pending]").innerText();
        assert.match(pending, /Pending probe packages and enrollment tokens:/);
        assert.match(pending, /Downloaded \d\d? [A-Z][a-z]{2} \d\d:\d\d by ui-senior from 192\.0\.2\.77; no probe has connected with it yet \(expires \d\d? [A-Z][a-z]{2} \d\d:\d\d\)\./);
        assert.match(await page.locator("[data-probes-counts]").innerText(), /^This server found 1 device; also seen by a probe: 1$/);

        const north = await row("branch-north").innerText();
        assert.match(north, /no Npcap/);
        assert.match(north, /Runs: snmp, icmp, wmi/);
        assert.match(north, /Found only by this probe: 2 · also seen by this server: 1 · monitored by this probe: 1/);
        assert.match(north, /cpu 12% · 1\.2\/7\.8G · spool 0 · 3\/min · flow 1 exporter/);
        assert.match(north, /\d+ s ago/);
        assert.match(north, /0\.9\.1 → /);
        const south = await row("branch-south").innerText();
        assert.match(south, /connected \(paused\)/);
        assert.match(south, /Methods not reported \(probe build before this release\)/);
        assert.match(south, /Auto-update: off/);
        const title = await row("branch-south").locator("td").nth(3).getAttribute("title");
        assert.match(title, /Auto-update is OFF for this probe/);
        const east = await row("lab-east").innerText();
        assert.match(east, /never/);
        assert.match(east, /Methods not reported yet \(no session since the probe enrolled\)/);
        assert.equal(await row("lab-east").locator("td").nth(5).innerText(), "\u2014");
        await s.shot("probes-card", page);

        // The Linux probe's package link, enabled; no Windows installer
        // link, as this build ships none beside the program.
        const zip = page.locator("[data-probe-zip]");
        assert.equal(await zip.getAttribute("href"), "/probe/download?format=zip");
        assert.equal(await zip.getAttribute("aria-disabled"), null);
        assert.equal(await zip.isVisible(), true);
        assert.equal(await page.locator("[data-probe-msi]").isVisible(), false);
        // The same card told the gateway is off, then that a Windows
        // package can be served.
        const other = await s.signIn("senior");
        let patch = { gateway_on: false, gateway_port: 0 };
        let probePatch = null;
        await other.route("**/api/probes", async (route) => {
          const answer = await (await route.fetch()).json();
          if (probePatch) {
            for (const p of answer.probes) if (p.name === probePatch.name) Object.assign(p, probePatch.fields);
          }
          await route.fulfill({ json: Object.assign(answer, patch) });
        });
        await other.goto(run.url + "/settings#st-probes");
        const offZip = other.locator("[data-probe-zip]");
        await other.locator("[data-probes-gwmsg]", { hasText: "Gateway is OFF" }).waitFor({ timeout: 60000 });
        assert.equal(await offZip.getAttribute("aria-disabled"), "true");
        assert.match(await offZip.getAttribute("title"), /^Gateway is OFF, so no probe can enroll: set the remote probe gateway port/);
        // No token is offered that no probe could use: the card says why.
        const offMint = other.locator("[data-probe-mint]");
        assert.equal(await offMint.isDisabled(), true);
        assert.match(await other.locator("[data-probes-gwmsg]").innerText(),
          /^Gateway is OFF, so no probe can enroll: set the remote probe gateway port in the control panel's General Settings and restart the service\. Enrollment tokens and probe packages are offered once it listens\.$/);
        assert.equal(await other.locator("[data-probe-msi]").isVisible(), false);
        await s.shot("probes-gateway-off", other);
        patch = { windows_package: true };
        await other.reload();
        const winMsi = other.locator("[data-probe-msi]");
        await winMsi.waitFor({ state: "visible", timeout: 60000 });
        assert.equal(await winMsi.innerText(), "Download Windows probe installer");
        assert.equal(await winMsi.getAttribute("href"), "/probe/download?format=msi");
        await s.shot("probes-windows-package", other);
        // A probe whose readings waited past their bound says how many went.
        probePatch = { name: "branch-north", fields: { readings_dropped: 1234 } };
        await other.reload();
        const dropped = other.locator("[data-probes-rows] tr[data-pbid]", { hasText: "branch-north" }).locator(".pr-warn");
        await dropped.waitFor({ state: "visible", timeout: 60000 });
        assert.match(await dropped.innerText(), /^1234 readings were dropped at this server since it started: a sensor of this probe held more than a day of its poll interval waiting to be written/);
        await s.shot("probes-readings-dropped", other);
        // A probe whose clock its last connection found ten minutes behind
        // says so, with where its readings are placed.
        probePatch = { name: "branch-north", fields: { readings_dropped: 0, clock: { skew_ms: -600400, measured_at: 1700000000, shift_s: -600 } } };
        await other.reload();
        const clock = other.locator("[data-probes-rows] tr[data-pbid]", { hasText: "branch-north" }).locator(".pr-warn");
        await clock.waitFor({ state: "visible", timeout: 60000 });
        assert.match(await clock.innerText(), /^Its clock is 10 m behind this server's \(measured when it connected, 1\d Nov \d\d:\d\d\)\. Its readings, failures and events are placed at this server's time\. Set the probe's clock right\.$/);
        await s.shot("probes-clock-skew", other);
        // Within two seconds nothing is said.
        probePatch = { name: "branch-north", fields: { readings_dropped: 0, clock: { skew_ms: 1500, measured_at: 1700000000, shift_s: 0 } } };
        await other.reload();
        await other.locator("[data-probes-rows] tr[data-pbid]", { hasText: "branch-north" }).waitFor({ timeout: 60000 });
        assert.equal(await other.locator("[data-probes-rows] tr[data-pbid]", { hasText: "branch-north" }).locator(".pr-warn").count(), 0);
        await other.close();

        // A minted token: its secret once, in a read-only field.
        await page.click("[data-probe-mint]");
        const secret = page.locator("[data-probe-secret-value]");
        await page.locator("[data-probe-secret]").waitFor({ state: "visible", timeout: 30000 });
        assert.match(await secret.inputValue(), /^[0-9a-f]{64}$/);
        assert.equal(await secret.getAttribute("readonly"), "");
        await page.locator("[data-probes-pending]", { hasText: "Enrollment token minted" }).waitFor({ timeout: 30000 });
        await s.shot("probes-token", page);

        const click = async (name, label, sentence) => {
          await row(name).getByRole("button", { name: label, exact: true }).click();
          await msg.filter({ hasText: sentence }).waitFor({ timeout: 30000 });
        };
        await click("branch-south", "Resume", "Probe resumed; collection restarts within ~20s.");
        await row("branch-south").getByRole("button", { name: "Pause", exact: true }).waitFor({ timeout: 30000 });
        await click("branch-south", "Pause", "Probe paused; it stops collecting within ~20s but stays connected.");
        await click("branch-south", "Auto-update: off", "Auto-update on: the probe fetches central's binary on its next session when versions differ.");
        await row("branch-south").getByRole("button", { name: "Auto-update: on" }).waitFor({ timeout: 30000 });
        await click("branch-north", "Disable", "Probe disabled; its sessions are refused and its devices get no new results until you re-enable it or reassign them.");
        await row("branch-north").getByRole("button", { name: "Enable", exact: true }).waitFor({ timeout: 30000 });
        assert.match(await row("branch-north").innerText(), /disabled/);
        await s.shot("probes-disabled", page);
        await click("branch-north", "Enable", "Probe re-enabled.");
        await click("branch-north", "Push config", "Poll plan queued; a connected probe applies it within ~20 seconds.");

        // Scopes: add one, then remove it.
        await row("branch-north").getByRole("button", { name: "Scopes" }).click();
        const extra = rows.locator("tr[data-probe-extra=scopes]");
        await extra.filter({ hasText: "none" }).waitFor({ timeout: 30000 });
        await extra.locator("input").fill("  10.20.0.0/24 ");
        await extra.getByRole("button", { name: "Add" }).click();
        await extra.locator(".pr-chip", { hasText: "10.20.0.0/24" }).waitFor({ timeout: 30000 });
        await msg.filter({ hasText: "Scope added; the probe's plan updates automatically." }).waitFor({ timeout: 30000 });
        await s.shot("probes-scopes", page);
        await extra.getByRole("button", { name: "Remove 10.20.0.0/24" }).click();
        await extra.filter({ hasText: "none" }).waitFor({ timeout: 30000 });
        await msg.filter({ hasText: "Scope removed" }).waitFor({ timeout: 30000 });
        // A text that is no range is refused with its sentence.
        await extra.locator("input").fill("fd00::/8");
        await extra.getByRole("button", { name: "Add" }).click();
        await msg.filter({ hasText: "\u201cfd00::/8\u201d is not a network range: give an IPv4 address or a range such as 10.20.0.0/24." })
          .waitFor({ timeout: 30000 });
        // A scope stored before scopes were checked says on its chip that
        // the probe skips it.
        execFileSync("sqlite3", ["-bail", path.join(run.home, "mynv.db")], {
          input: "INSERT INTO nrvn_s_probe_scope (pbid, scope_type, scope_value, address_family, enabled) VALUES " +
            "(2, 'cidr', 'lab-net', 'ipv4', 1);\n",
        });
        await row("branch-north").getByRole("button", { name: "Scopes" }).click();
        await row("branch-north").getByRole("button", { name: "Scopes" }).click();
        const legacy = extra.locator("[data-probe-scope-problem]", { hasText: "lab-net" });
        await legacy.waitFor({ timeout: 30000 });
        assert.match(await legacy.innerText(), /^lab-net\s+\u2014 not a network range the probe can sweep; the probe skips it\s/);
        await s.shot("probes-scope-problem", page);
        await extra.getByRole("button", { name: "Remove lab-net" }).click();
        await extra.filter({ hasText: "none" }).waitFor({ timeout: 30000 });

        // Flow: the export target, then save.
        await row("branch-north").getByRole("button", { name: "Flow" }).click();
        const flow = rows.locator("tr[data-probe-extra=flow]");
        await flow.filter({ hasText: "export target 10.20.0.5" }).waitFor({ timeout: 30000 });
        await flow.getByLabel("collect flow at this probe").check();
        await s.shot("probes-flow", page);
        await flow.getByRole("button", { name: "Save" }).click();
        await msg.filter({ hasText: "Flow collection enabled; a connected probe applies within ~20s." }).waitFor({ timeout: 30000 });
        const flows = await page.evaluate(async () => (await (await fetch("/api/probes")).json()).probes[0].flow);
        assert.equal(flows.enable, true);

        // Delete asks with the probe's name and says what it leaves.
        let asked = "";
        page.once("dialog", (d) => { asked = d.message(); d.accept(); });
        await row("branch-north").getByRole("button", { name: "Delete" }).click();
        await msg.filter({ hasText: "Probe deleted." }).waitFor({ timeout: 30000 });
        assert.match(asked, /branch-north/);
        assert.match(await msg.innerText(), /1 device\(s\) were monitored by this probe: their sensors are not judged until you reassign them\./);
        await row("branch-north").waitFor({ state: "detached", timeout: 30000 });
        await s.shot("probes-deleted", page);
        assert.ok(!run.output().includes(await secret.inputValue()), "the output names the secret");
      });
    } finally {
      await run.stop();
    }
  });
});
