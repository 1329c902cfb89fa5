// The reports page's scheduled view and PDF links in the browser against a
// real console run: a mid user creates a schedule on a program channel,
// runs it and deletes it; a junior's save is refused and the page says so;
// a PDF link downloads norvane-<type>.pdf that passes qpdf --check.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const { startConsole, browserTest, closeBrowser } = require("./harness");

test.describe("report schedules and PDF exports", () => {
  let run;
  test.before(async () => {
    run = await startConsole({ seed: "reports" });
  });
  test.after(async () => {
    await closeBrowser();
    if (run) await run.stop();
  });

  test("a mid user creates, runs and deletes a schedule", async (t) => {
    await browserTest(t, run, async (s) => {
      const page = await s.signIn("mid");
      page.on("dialog", (d) => d.accept());
      await page.goto(run.url + "/reports");
      await page.click('[data-rp-view="scheduled"]');
      await page.waitForSelector('[data-rp-body][data-rp-loaded="scheduled"]', { timeout: 30000 });
      assert.equal(await page.locator('[data-rp-schedules="0"]').count(), 1);
      assert.equal(await page.locator("[data-rp-exports] a").count(), 0, "no export of the list");
      await page.fill('[data-rp-schedule-form] input[name="rname"]', "Nightly <b>availability</b>");
      await page.selectOption('[data-rp-schedule-form] select[name="ncid"]', { label: "ops program (exec)" });
      await page.fill('[data-rp-schedule-form] input[name="at_hour"]', "6");
      await s.shot("form", page);
      await page.click("[data-rp-save]");
      await page.waitForSelector('[data-rp-schedules="1"]', { timeout: 30000 });
      const row = page.locator("tr[data-rsid]");
      assert.equal(await row.locator("td").nth(0).innerText(), "Nightly <b>availability</b>");
      assert.equal(await row.locator("td").nth(1).innerText(), "Availability & alerts");
      assert.equal(await row.locator("td").nth(2).innerText(), "Daily 06:00");
      assert.equal(await row.locator("td").nth(3).innerText(), "ops program");
      await page.click("[data-rp-run]");
      await page.waitForFunction(() => {
        const st = document.querySelector("[data-rp-schedule-status]");
        return st && /was sent/.test(st.textContent);
      }, null, { timeout: 60000 });
      await page.waitForFunction(() => {
        const cell = document.querySelector("tr[data-rsid] td:nth-child(5)");
        return cell && /^sent, /.test(cell.textContent);
      }, null, { timeout: 60000 });
      await s.shot("ran", page);
      await page.click("[data-rp-delete]");
      await page.waitForSelector('[data-rp-schedules="0"]', { timeout: 30000 });
      await s.shot("deleted", page);
    });
  });

  test("a junior's save is refused in words", async (t) => {
    await browserTest(t, run, async (s) => {
      s.expectStatus("/api/report/schedule/save", 403);
      const page = await s.signIn("junior");
      await page.goto(run.url + "/reports#scheduled");
      await page.waitForSelector('[data-rp-body][data-rp-loaded="scheduled"]', { timeout: 30000 });
      await page.fill('[data-rp-schedule-form] input[name="rname"]', "Weekly");
      await page.click("[data-rp-save]");
      await page.waitForFunction(() => {
        const st = document.querySelector("[data-rp-schedule-status]");
        return st && st.textContent.length > 0;
      }, null, { timeout: 30000 });
      assert.equal(await page.locator("[data-rp-schedule-status]").innerText(),
        "Changing schedules needs the mid tier or above.");
      assert.equal(await page.locator("tr[data-rsid]").count(), 0);
      await s.shot("junior-refused", page);
    });
  });

  test("the PDF links download files that pass qpdf --check", async (t) => {
    await browserTest(t, run, async (s) => {
      const page = await s.signIn("junior");
      await page.goto(run.url + "/reports");
      await page.waitForSelector('[data-rp-body][data-rp-loaded="health"]', { timeout: 30000 });
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), "nv-pdf-"));
      try {
        for (const [view, type] of [["health", "availability"], ["alerts", "digest"], ["capacity", "sensors"]]) {
          await page.click(`[data-rp-view="${view}"]`);
          await page.waitForSelector(`[data-rp-body][data-rp-loaded="${view}"]`, { timeout: 30000 });
          const [download] = await Promise.all([page.waitForEvent("download"), page.click(`a[data-rp-pdf="${type}"]`)]);
          assert.equal(download.suggestedFilename(), `norvane-${type}.pdf`);
          const file = path.join(dir, `norvane-${type}.pdf`);
          await download.saveAs(file);
          const check = execFileSync("qpdf", ["--check", file], { encoding: "utf8" });
          assert.match(check, /No syntax or stream encoding errors/);
          const text = execFileSync("pdftotext", ["-layout", file, "-"], { encoding: "utf8" });
          assert.match(text, /Norvane -- page 1 of/);
        }
      } finally {
        fs.rmSync(dir, { recursive: true, force: true });
      }
      await s.shot("pdf-links", page);
    });
  });
});
