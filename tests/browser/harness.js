// The one browser harness of the console's page tests. startConsole makes a
// data home with nv-browser-home (SQLite, HTTPS on a free loopback port,
// junior, mid and senior accounts with random passwords, a named seed set)
// and runs `norvand -console` with the platform's test overrides; every wait
// is bounded and the run is stopped by SIGINT, then SIGKILL. browserTest
// gives a test a session over headless Chromium (Debian's package, driven by
// playwright-core) whose pages fail the test on a console error, an
// uncaught exception, a failed request or an answer of 400 or more that the
// test did not declare with expectStatus. On failure the screenshot, the
// console log and norvand's output are saved under
// build/browser-artifacts/<file>/<test>/; shot(name) saves one on success.
// A test that needs a link beside loopback makes it with addLink, which
// leaves it settled before any page is used; a link made or changed another
// way fails the test (checkLinks, run at the console's start and around
// every browser test), since Chromium drops a navigation when the
// machine's network changes under it.
// Runs inside the loopback-only namespace run-browser-test.sh makes.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const os = require("node:os");
const net = require("node:net");
const { spawn, spawnSync, execFileSync } = require("node:child_process");
const { chromium } = require("playwright-core");

const NORVAND = process.env.NV_NORVAND;
const HOME_TOOL = process.env.NV_BROWSER_HOME;
const ARTIFACTS = process.env.NV_ARTIFACTS || path.join(os.tmpdir(), "nv-browser-artifacts");
const CHROMIUM = process.env.NV_CHROMIUM || "/usr/bin/chromium";

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function slug(text) {
  return String(text).replace(/[^A-Za-z0-9._-]+/g, "-").replace(/^-+|-+$/g, "").slice(0, 80) || "test";
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Resolves once the file holds text; rejects when the process ends first
// or after limitMs.
async function waitForText(file, text, limitMs, child) {
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    let have = "";
    try {
      have = fs.readFileSync(file, "utf8");
    } catch (e) {
      have = "";
    }
    if (have.includes(text)) return;
    if (child && child.exitCode !== null) throw new Error(`norvand ended (${child.exitCode}) before "${text}":\n${have}`);
    await sleep(100);
  }
  throw new Error(`no "${text}" within ${limitMs} ms in ${file}`);
}

function waitForExit(child, limitMs) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(true);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), limitMs);
    child.once("exit", () => {
      clearTimeout(timer);
      resolve(true);
    });
  });
}

// A Debian snmpd of the test's own, in the foreground, configured by the
// given snmpd.conf text (its agentaddress in the test's namespace); null
// when snmpd is not installed. Started once its log names the agent, 30 s
// at the most.
async function startSnmpAgent(conf) {
  if (spawnSync("sh", ["-c", "command -v snmpd"]).status !== 0) return null;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "nv-browser-snmpd-"));
  fs.mkdirSync(path.join(dir, "persist"));
  fs.writeFileSync(path.join(dir, "snmpd.conf"), conf);
  const log = path.join(dir, "snmpd.log");
  const child = spawn("snmpd", ["-f", "-C", "-c", path.join(dir, "snmpd.conf"), "-Lf", log],
    { env: Object.assign({}, process.env, { SNMP_PERSISTENT_DIR: path.join(dir, "persist") }), stdio: "ignore" });
  const end = Date.now() + 30000;
  while (Date.now() < end) {
    const text = fs.existsSync(log) ? fs.readFileSync(log, "utf8") : "";
    if (/NET-SNMP version/.test(text)) return { child, dir };
    if (child.exitCode !== null) throw new Error("snmpd ended: " + text);
    await sleep(100);
  }
  child.kill("SIGKILL");
  throw new Error("snmpd did not start within 30 s");
}

// Ends an agent of startSnmpAgent: SIGTERM, SIGKILL after 10 s; its folder goes.
async function stopSnmpAgent(agent) {
  if (!agent) return;
  if (!(await waitForExitAfter(agent.child, "SIGTERM", 10000))) await waitForExitAfter(agent.child, "SIGKILL", 10000);
  fs.rmSync(agent.dir, { recursive: true, force: true });
}

function waitForExitAfter(child, signal, limitMs) {
  if (child.exitCode === null && child.signalCode === null) child.kill(signal);
  return waitForExit(child, limitMs);
}

// The links addLink made in this namespace, by name: what each must still
// hold when checkLinks looks.
const madeLinks = new Map();

function ipJson(args) {
  return JSON.parse(execFileSync("ip", ["-j"].concat(args), { encoding: "utf8" }) || "[]");
}

// A veth pair of the test's own: name here with address (CIDR, optional),
// peer here too or, with peerPid, in the network namespace of that process
// with peerAddress. Neither end gets an IPv6 link-local address (its
// arrival a moment after the link came up would be a network change to
// Chromium); resolves once this end is up with its carrier and its address
// in place, 30 s at the most.
async function addLink({ name, peer, address = "", peerPid = 0, peerAddress = "" }) {
  if (!name || !peer) throw new Error("addLink needs a name and a peer");
  const there = (args) => execFileSync("nsenter", ["-t", String(peerPid), "-n", "ip"].concat(args));
  execFileSync("ip", ["link", "add", name, "type", "veth", "peer", "name", peer].concat(peerPid ? ["netns", String(peerPid)] : []));
  madeLinks.set(name, { address, peer: peerPid ? "" : peer });
  if (!peerPid) madeLinks.set(peer, { address: "", peer: name });
  execFileSync("ip", ["link", "set", name, "addrgenmode", "none"]);
  if (peerPid) there(["link", "set", peer, "addrgenmode", "none"]);
  else execFileSync("ip", ["link", "set", peer, "addrgenmode", "none"]);
  if (address) execFileSync("ip", ["addr", "add", address, "dev", name]);
  if (peerPid && peerAddress) there(["addr", "add", peerAddress, "dev", peer]);
  if (peerPid) there(["link", "set", peer, "up"]);
  else execFileSync("ip", ["link", "set", peer, "up"]);
  execFileSync("ip", ["link", "set", name, "up"]);
  const end = Date.now() + 30000;
  for (;;) {
    const [link] = ipJson(["addr", "show", "dev", name]);
    const settled = link && link.operstate === "UP" && (link.flags || []).includes("LOWER_UP") &&
      (!address || (link.addr_info || []).some((a) => address.startsWith(a.local + "/")));
    if (settled) return;
    if (Date.now() > end) throw new Error(`the link ${name} did not come up within 30 s: ${JSON.stringify(link)}`);
    await sleep(50);
  }
}

// Deletes a link addLink made (its veth peer goes with it) and forgets both;
// nothing for a name it did not make.
function removeLink(name) {
  const made = madeLinks.get(name);
  if (!made) return;
  if (ipJson(["link", "show"]).some((l) => l.ifname === name)) execFileSync("ip", ["link", "del", name]);
  madeLinks.delete(name);
  if (made.peer) madeLinks.delete(made.peer);
}

// The ways the namespace's links differ from what addLink made: a link it
// did not make, one it made that is gone or down, an IPv6 link-local
// address. Empty when they agree.
function linkProblems() {
  const problems = [];
  const seen = new Set();
  for (const link of ipJson(["addr", "show"])) {
    if (link.ifname === "lo") continue;
    seen.add(link.ifname);
    if (!madeLinks.has(link.ifname)) {
      problems.push(`the link ${link.ifname} was not made by the harness's addLink`);
      continue;
    }
    if (link.operstate !== "UP") problems.push(`the link ${link.ifname} is ${link.operstate}, not up`);
    for (const a of link.addr_info || []) {
      if (a.family === "inet6" && a.scope === "link") {
        problems.push(`the link ${link.ifname} has the IPv6 link-local address ${a.local}`);
      }
    }
  }
  for (const name of madeLinks.keys()) if (!seen.has(name)) problems.push(`the link ${name} is gone`);
  return problems;
}

function checkLinks(when) {
  const problems = linkProblems();
  if (problems.length) throw new Error(`${when}, this network namespace's links changed outside addLink:\n` + problems.join("\n"));
}

// One norvand console run on its own data home.
async function startConsole(options = {}) {
  if (!NORVAND || !HOME_TOOL) throw new Error("NV_NORVAND and NV_BROWSER_HOME must name the built programs");
  checkLinks("before the console started");
  const seed = options.seed || "empty";
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "nv-browser-"));
  const home = path.join(dir, "home");
  const etc = path.join(dir, "etc");
  fs.mkdirSync(home, { recursive: true });
  fs.mkdirSync(path.join(etc, "norvane", "monitor"), { recursive: true });
  fs.writeFileSync(path.join(etc, "norvane", "monitor", "AppDataPath"), home + "\n");
  const port = await freePort();
  // options.homeEnv: the data home tool's environment over this process's
  // (NV_BROWSER_MYSQL names a MariaDB database as the product database).
  const accounts = JSON.parse(execFileSync(HOME_TOOL, [home, String(port), seed],
    { encoding: "utf8", env: Object.assign({}, process.env, options.homeEnv || {}) }));
  // options.flowsDb: a flows.db file copied into the data home first
  if (options.flowsDb) fs.copyFileSync(options.flowsDb, path.join(home, "flows.db"));
  // options.flowsSql: statements run by the sqlite3 program on the data
  // home's flows.db before norvand starts (the store adds what is missing)
  if (options.flowsSql) execFileSync("sqlite3", [path.join(home, "flows.db")], { input: options.flowsSql });
  // options.beforeStart(home): called with the seeded data home before
  // norvand starts (a file made read-only, for example)
  if (options.beforeStart) options.beforeStart(home);
  const stdoutPath = path.join(dir, "stdout");
  const out = fs.openSync(stdoutPath, "w");
  const env = Object.assign({}, process.env, {
    NORVANE_ETC: etc,
    NORVANE_VARLIB: path.join(dir, "varlib"),
    NORVANE_STATUS_MAPPING: `/NorvandMon_Status.browser.${process.pid}.${port}`,
    NORVANE_UNIT_DIR: path.join(dir, "units"),
    NORVANE_SYSTEMCTL: "/bin/true",
    NORVANE_RUN: path.join(dir, "run"),
  }, options.env || {});
  delete env.NOTIFY_SOCKET;
  const child = spawn(NORVAND, ["-console"], { env, stdio: ["ignore", out, out] });
  fs.closeSync(out);
  const run = {
    url: `https://127.0.0.1:${port}`,
    accounts,
    dir,
    home,
    output: () => {
      try {
        return fs.readFileSync(stdoutPath, "utf8");
      } catch (e) {
        return "";
      }
    },
    waitForOutput: (text, limitMs = 60000) => waitForText(stdoutPath, text, limitMs, child),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGINT");
        if (!(await waitForExit(child, 30000))) {
          child.kill("SIGKILL");
          await waitForExit(child, 10000);
        }
      }
    },
  };
  try {
    await run.waitForOutput("Successfully started Web interface", 90000);
  } catch (e) {
    await run.stop();
    throw e;
  }
  return run;
}

let browserPromise = null;
function browser() {
  if (!browserPromise) {
    browserPromise = chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox"] });
  }
  return browserPromise;
}

async function closeBrowser() {
  if (browserPromise) {
    const b = await browserPromise;
    browserPromise = null;
    await b.close();
  }
}

// The pages of one test against one console run.
class Session {
  constructor(t, run) {
    this.t = t;
    this.run = run;
    this.problems = [];
    this.log = [];
    this.allowed = [];
    this.pages = [];
    this.dir = path.join(ARTIFACTS, slug(path.basename(process.argv[1] || "browser", ".test.js")), slug(t.name));
    fs.rmSync(this.dir, { recursive: true, force: true });
  }

  // An answer with this status for a URL holding the text is expected.
  expectStatus(urlPart, status) {
    this.allowed.push({ urlPart, status });
  }

  watch(page) {
    page.on("console", (msg) => {
      const line = `[${msg.type()}] ${msg.text()}`;
      this.log.push(line);
      if (msg.type() === "error" && !this.isAllowedConsole(msg)) this.problems.push("console error: " + msg.text());
    });
    page.on("pageerror", (err) => {
      this.log.push("[pageerror] " + err.message);
      this.problems.push("uncaught exception: " + err.message);
    });
    page.on("requestfailed", (req) => {
      const why = req.failure() ? req.failure().errorText : "failed";
      // A navigation away aborts what the old page still loaded.
      if (why === "net::ERR_ABORTED") return;
      // A navigation Chromium dropped for a network change is asked for
      // again by goto below; the page it then loads is the one judged.
      if (why === "net::ERR_NETWORK_CHANGED" && req.isNavigationRequest()) return;
      this.problems.push(`failed request: ${req.method()} ${req.url()} (${why})`);
    });
    page.on("response", (res) => {
      const status = res.status();
      if (status < 400) return;
      if (this.allowed.some((a) => a.status === status && res.url().includes(a.urlPart))) return;
      this.problems.push(`answer ${status}: ${res.request().method()} ${res.url()}`);
    });
  }

  // The browser's own line for a declared answer of 400 or more.
  isAllowedConsole(msg) {
    const loc = msg.location && msg.location();
    const url = (loc && loc.url) || "";
    return /Failed to load resource/.test(msg.text()) &&
      this.allowed.some((a) => url.includes(a.urlPart));
  }

  async newPage() {
    const b = await browser();
    const context = await b.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1280, height: 860 } });
    const page = await context.newPage();
    // The console's fonts swap in once loaded (font-display: swap) and move
    // text and the controls beside it; a click aimed before that can land
    // beside its target on a busy machine. A page opened here is given back
    // once its fonts are in.
    // Chromium drops a navigation with ERR_NETWORK_CHANGED when another
    // test adds or removes a network interface on this machine, and a page
    // that reloads itself as the navigation starts (the devices page once a
    // discovery sweep it watched has ended) takes the navigation over; the
    // page is asked for again (a navigation the console answered wrongly
    // still fails).
    const goto = page.goto.bind(page);
    page.goto = async (url, options) => {
      let answer;
      for (let attempt = 1; ; attempt++) {
        try {
          answer = await goto(url, options);
          break;
        } catch (e) {
          const why = String(e && e.message);
          if (attempt >= 5 || !/net::ERR_NETWORK_CHANGED|is interrupted by another navigation/.test(why)) throw e;
          await sleep(250);
        }
      }
      await page.evaluate(() => document.fonts.ready.then(() => true)).catch(() => {});
      return answer;
    };
    this.watch(page);
    this.pages.push(page);
    return page;
  }

  // A page signed in as the tier's account through the real sign-in page.
  async signIn(tier) {
    const account = this.run.accounts[tier];
    if (!account) throw new Error("no account of the tier " + tier);
    const page = await this.newPage();
    await page.goto(this.run.url + "/login");
    await page.fill("#login-username", account.user);
    await page.fill("#login-password", account.password);
    await Promise.all([
      page.waitForURL(this.run.url + "/", { timeout: 30000 }),
      page.click("#login-submit"),
    ]);
    return page;
  }

  async shot(name, page) {
    const p = page || this.pages[this.pages.length - 1];
    fs.mkdirSync(this.dir, { recursive: true });
    const file = path.join(this.dir, slug(name) + ".png");
    await p.screenshot({ path: file, fullPage: true });
    return file;
  }

  async saveArtifacts() {
    fs.mkdirSync(this.dir, { recursive: true });
    for (let i = 0; i < this.pages.length; i++) {
      try {
        await this.pages[i].screenshot({ path: path.join(this.dir, `failure-${i}.png`), fullPage: true });
      } catch (e) {
        this.log.push("[harness] no screenshot of page " + i + ": " + e.message);
      }
    }
    fs.writeFileSync(path.join(this.dir, "console.log"), this.log.join("\n") + "\n");
    fs.writeFileSync(path.join(this.dir, "norvand.out"), this.run.output());
    fs.writeFileSync(path.join(this.dir, "problems.txt"), this.problems.join("\n") + "\n");
  }

  async close() {
    for (const p of this.pages) {
      try {
        // A route handler still waiting on an answer ends quietly.
        await p.unrouteAll({ behavior: "ignoreErrors" });
        await p.context().close();
      } catch (e) {
        // closed already
      }
    }
  }
}

// Runs body(session); the test fails on an error thrown or a problem seen,
// with the artifacts saved.
async function browserTest(t, run, body) {
  const s = new Session(t, run);
  let failure = null;
  try {
    checkLinks("before the test");
    await body(s);
    checkLinks("during the test");
    // Late console lines and answers of the last actions.
    for (const p of s.pages) {
      try {
        await p.waitForLoadState("networkidle", { timeout: 10000 });
      } catch (e) {
        // a page that keeps polling is never idle
      }
    }
  } catch (e) {
    failure = e;
  }
  if (!failure && s.problems.length) failure = new Error("the page had problems:\n" + s.problems.join("\n"));
  if (failure) await s.saveArtifacts();
  await s.close();
  if (failure) throw failure;
  return s;
}

// The aiosmtpd sink of the mail tests (tests/peers/smtp_sink.py) on
// 127.0.0.1, taking plain SMTP: its port, the folder it writes each mail to
// (prefix names the folder) and a stop.
async function startSmtpSink(prefix) {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const sink = path.join(__dirname, "..", "peers", "smtp_sink.py");
  const child = spawn("/usr/bin/python3", [sink, "--mode", "plain", "--out", out], { stdio: ["ignore", "pipe", "inherit"] });
  let line = "";
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("no SMTP sink port within 15 s")), 15000);
    child.stdout.on("data", (d) => {
      line += d.toString();
      const m = /port (\d+)/.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    });
    child.once("exit", () => reject(new Error("the SMTP sink ended")));
  });
  return { port, out, stop: () => child.kill("SIGKILL") };
}

module.exports = { startConsole, browserTest, closeBrowser, Session, sleep, startSnmpAgent, stopSnmpAgent, addLink, removeLink,
  linkProblems, startSmtpSink };
