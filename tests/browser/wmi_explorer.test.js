// The WMI explorer of the sensors tab against the scripted WMI server of
// NORVANE_WMI_FIXTURE (the service's test override): device 201 of the
// "sensortests" data home (its SNMP devices answered by no agent here) is
// browsed; the dialog shows the groups of
// root\cimv2 with their classes, counts and descriptions, then the
// instances of Win32_Service with their states and of Win32_Processor by
// their key with the loads as percent, and still refuses a query with a
// semicolon.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const crypto = require("node:crypto");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { startConsole, browserTest, closeBrowser } = require("./harness");

let run = null;
let dir = null;

test.before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), "nv-browser-wmi-"));
  const fixture = path.join(dir, "wmi-fixture.json");
  fs.writeFileSync(fixture, JSON.stringify({ namespaces: {
    "root\\cimv2": {
      Win32_Processor: { qualifiers: { Description: "The processors of the machine.\r\nOne row per socket." },
        properties: { DeviceID: { type: "string", key: true }, LoadPercentage: { type: "uint16", Units: "Percent" } },
        instances: [{ DeviceID: "CPU0", LoadPercentage: 12 }, { DeviceID: "CPU1", LoadPercentage: 30 }] },
      Win32_Service: { qualifiers: { Description: "Windows services." },
        properties: { Name: "string", State: "string" },
        instances: [{ Name: "W3SVC", State: "Running" }, { Name: "Spooler", State: "Stopped" }] },
      Win32_PerfFormattedData_PerfOS_Memory: { properties: { AvailableMBytes: "uint64" },
        instances: [{ AvailableMBytes: 2048 }] },
    },
    "root\\WMI": { MSAcpi_ThermalZoneTemperature: { properties: { CurrentTemperature: "uint32" }, instances: [] } },
  } }));
  fs.chmodSync(fixture, 0o600);
  // the data home's SNMP devices; no agent answers them here
  process.env.NV_BROWSER_SNMP_COMMUNITY = "nvc" + crypto.randomBytes(6).toString("hex");
  process.env.NV_BROWSER_SNMP_PASS = "nvq" + crypto.randomBytes(8).toString("hex");
  run = await startConsole({ seed: "sensortests", env: { NORVANE_WMI_FIXTURE: fixture } });
});

test.after(async () => {
  await closeBrowser();
  if (run) await run.stop();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

test("the WMI explorer shows a namespace's groups and a class's instances from the scripted server", async (t) => {
  await browserTest(t, run, async (s) => {
    const page = await s.signIn("mid");
    await page.goto(run.url + "/device/sensors?did=201");
    await page.waitForSelector("[data-monitored] tr.sensor-row");
    await page.click("[data-wmi-explore-open]");
    const dlg = page.locator("[data-wmi-dlg]");
    await dlg.waitFor({ state: "visible" });
    await page.waitForFunction(() => !/Asking/.test(document.querySelector("[data-wmi-result]").textContent));
    assert.match(await dlg.locator("[data-wmi-result]").innerText(), /^Asked as /);
    const groups = await dlg.locator("[data-wmi-rows]").innerText();
    assert.match(groups, /^Namespaces: root\\cimv2, root\\WMI\n/, groups);
    assert.match(groups, /\nHardware \(1\)\n  Win32_Processor \[2\] -- The processors of the machine\.\n/, groups);
    assert.match(groups, /\nServices \(1\)\n  Win32_Service -- Windows services\.\n/, groups);
    assert.match(groups, /\nPerformance counters \(1\)\n  Win32_PerfFormattedData_PerfOS_Memory$/, groups);
    await s.shot("wmi-explorer-groups", page);

    await dlg.locator("[data-wmi-class]").fill("Win32_Service");
    await dlg.locator("[data-wmi-browse]").click();
    await page.waitForFunction(() => /W3SVC/.test(document.querySelector("[data-wmi-rows]").textContent));
    assert.equal(await dlg.locator("[data-wmi-rows]").innerText(),
      "W3SVC: Name=W3SVC, State=Running\nSpooler: Name=Spooler, State=Stopped");
    await s.shot("wmi-explorer-instances", page);

    // the key and unit qualifiers: rows by DeviceID, loads formatted as percent
    await dlg.locator("[data-wmi-class]").fill("Win32_Processor");
    await dlg.locator("[data-wmi-browse]").click();
    await page.waitForFunction(() => /CPU1/.test(document.querySelector("[data-wmi-rows]").textContent));
    const cpus = await dlg.locator("[data-wmi-rows]").innerText();
    assert.match(cpus, /^CPU0: DeviceID=CPU0, LoadPercentage=12 ?%\nCPU1: DeviceID=CPU1, LoadPercentage=30 ?%$/, cpus);

    await dlg.locator("[data-wmi-class]").fill("");
    await dlg.locator("[data-wmi-wql]").fill("SELECT * FROM x; DROP");
    await dlg.locator("[data-wmi-browse]").click();
    await page.waitForFunction(() => /semicolon/.test(document.querySelector("[data-wmi-result]").textContent));
  });
});
