// The flows page's load time in headless Chromium against a console whose
// flows.db holds the flow benchmarks' generated day of 1,000,000 flows
// ending at this minute and four weeks of hour rows before it (written by
// `bench_flow_heat --write`, named by NV_BENCH_FLOW_HEAT): a signed-in
// junior opens /flows five times, each time from navigation start until
// every section is filled (the listener line, sources, exporters, talkers,
// the five heat maps and the week profile, QoS, applications, interfaces
// and countries, each with rows or its own empty text), and the median of
// the five loads is printed beside the goal of 1.5 s. A benchmark, not a
// test: run it as
//   NV_NORVAND=build/norvand/norvand NV_BROWSER_HOME=build/tests/browser/nv-browser-home \
//   NV_BENCH_FLOW_HEAT=build/bench/flows/bench_flow_heat \
//   sh tests/browser/run-browser-test.sh tests/browser/flows_page.bench.js
// (a loopback-only network namespace of its own, as the browser tests).
"use strict";

const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const { startConsole, closeBrowser, Session } = require("./harness");

const LOADS = 5;
const GOAL_MS = 1500;

// Each section of the page: filled once a row (or strip, or cell) of it
// is there (the listener line: once it has text), or its empty text shows.
const SECTIONS = [
  ["listener line", "[data-fl-listen]", null, true],
  ["flow sources", "[data-fl-src-rows] > *", "[data-fl-src-empty]"],
  ["exporters", "[data-fl-exp-rows] > *", "[data-fl-exp-empty]"],
  ["top talkers", "[data-flp-rows] tr", "[data-flp-empty]"],
  ["exporter heat", "[data-flp-heat-exp-strips] .fl-strip", null],
  ["interface heat", "[data-flp-heat-if-strips] .fl-strip", null],
  ["DSCP heat", "[data-flp-heat-dscp-strips] .fl-strip", null],
  ["application heat", "[data-flp-heat-app-strips] .fl-strip", null],
  ["week profile", "[data-flp-heat-wk-host] [data-flp-wk-cell]", null],
  ["QoS", "[data-flp-dscp-rows] tr", null],
  ["applications", "[data-flp-app-rows] tr", "[data-flp-app-note]"],
  ["interfaces", "[data-flp-if-rows] tr", null],
  ["countries", "[data-flp-geo-rows] tr", "[data-flp-geo-note]"],
];

function unfilled(sections) {
  const visible = (e) => e && !e.hidden && e.closest("[hidden]") === null && e.textContent.trim() !== "";
  return sections.filter(([, rows, empty, text]) => {
    const first = document.querySelector(rows);
    if (first && (!text || first.textContent.trim() !== "")) return false;
    return !(empty && visible(document.querySelector(empty)));
  }).map(([name]) => name);
}

async function main() {
  const tool = process.env.NV_BENCH_FLOW_HEAT;
  if (!tool) throw new Error("NV_BENCH_FLOW_HEAT must name the built bench_flow_heat");
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "nv-bench-flowpage-"));
  const flowsDb = path.join(dir, "flows.db");
  let t = Date.now();
  execFileSync(tool, ["--write", flowsDb], { stdio: "inherit" });
  console.log(`flows.db of 1,000,000 flows and four weeks of hour rows written in ${((Date.now() - t) / 1000).toFixed(1)} s ` +
    `(${fs.statSync(flowsDb).size} bytes)`);
  const run = await startConsole({ seed: "flows", flowsDb });
  const s = new Session({ name: "flows page load" }, run);
  const times = [];
  try {
    const page = await s.signIn("junior");
    for (let i = 0; i <= LOADS; i++) {
      t = Date.now();
      await page.goto(run.url + "/flows", { waitUntil: "commit" });
      try {
        await page.waitForFunction(`(${unfilled})(${JSON.stringify(SECTIONS)}).length === 0`, null,
          { timeout: 60000, polling: "raf" });
      } catch (e) {
        const left = await page.evaluate(unfilled, SECTIONS);
        throw new Error("sections not filled within 60 s: " + left.join(", "));
      }
      const ms = Date.now() - t;
      // the first load warms the console's caches and the browser's
      if (i === 0) console.log(`first load ${ms} ms (not counted)`);
      else times.push(ms);
    }
    await s.shot("flows-page-bench", page);
    if (s.problems.length) console.log("the page had problems:\n" + s.problems.join("\n"));
  } finally {
    await s.close();
    await closeBrowser();
    await run.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
  const sorted = times.slice().sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  console.log(`/flows until every section is filled: ${times.join(", ")} ms; median of ${LOADS} ${median} ms ` +
    `(goal under ${GOAL_MS} ms: ${median < GOAL_MS ? "met" : "not met"})`);
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
