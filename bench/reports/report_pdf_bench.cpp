// The availability PDF export of a generated fleet (report_year.h) of
// DEVICES devices over DAYS days (default 3550 over 30: 50 pages): the time
// of the figures, of the text report and of the PDF writer, the bytes; then
// in the same run qpdf --check and pdftoppm -r 72 on the file (must pass,
// every page rendered), and enscript -B -f Courier8 | ps2pdf on the same text
// as the comparison. The export is made five times over the one fleet; the
// figures are the median run's. Goals: the whole export <= 1.5 s, the PDF
// step <= 0.1 x enscript and ps2pdf. Not a Google Benchmark: one long run.
//   bench_report_pdf [DEVICES DAYS STEP_S]   (default 3550 30 3600)
// NV_REPORT_BENCH_ANSWERS names a folder that takes the export's text and
// PDF (availability.txt, availability.pdf), to compare two builds;
// NV_REPORT_BENCH_SPIN=N spins N threads through the exports (a loaded
// machine).
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "bench/reports/report_year.h"
#include "history/coverage/watch_coverage_cache.h"
#include "reports/console/report_export.h"
#include "reports/data/report_data.h"
#include "reports/pdf/pdf_writer.h"
#include "storage/dbu/dbu.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "telemetry/event_store.h"
#include "telemetry/telemetry_receiver.h"

namespace fs = std::filesystem;

namespace {

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

int Run(const std::string& command, std::string* out) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  return pclose(p);
}

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_report_pdf [DEVICES DAYS STEP_S]\n"
    "The availability PDF export of a generated fleet (default 3550 devices, 30 days, 3600 s) beside\n"
    "enscript | ps2pdf, checked with qpdf and pdftoppm.\n"
    "NV_REPORT_BENCH_ANSWERS names a folder that takes the export (availability.txt, availability.pdf);\n"
    "NV_REPORT_BENCH_SPIN=N spins N threads through the exports.\n";

int main(int argc, char** argv) {
  if (BenchHelpAsked(argc, argv, kBenchUsage)) return 0;
  ReportYearOptions options;
  options.devices = 3550;
  options.days = 30;
  options.step_s = 3600;
  if (argc > 1) options.devices = std::max(1, atoi(argv[1]));
  if (argc > 2) options.days = std::max(1, atoi(argv[2]));
  if (argc > 3) options.step_s = std::max(1, atoi(argv[3]));
  setenv("TZ", "UTC", 1);
  const std::string folder = BenchScratchFolder("report-pdf");
  const std::string tsdb = folder + "/tsdb";
  fs::create_directories(tsdb);
  std::unique_ptr<CDBU> db(new CDBU(CDBU::kSqlite));
  if (db->ConnectToDBServer((folder + "/fleet.db").c_str()) != 0) {
    fprintf(stderr, "database not opened: %s\n", db->LastErrorText());
    return 1;
  }
  CEventStore events;
  if (events.Open((folder + "/events.db").c_str()) != 0) {
    fprintf(stderr, "event store not opened\n");
    return 1;
  }
  const int64_t end = options.start + static_cast<int64_t>(options.days) * 86400;
  {
    const auto start = std::chrono::steady_clock::now();
    std::string reason;
    if (GenerateReportYear(tsdb, db.get(), options, &reason) != 0) {
      fprintf(stderr, "fleet not generated: %s\n", reason.c_str());
      return 1;
    }
    for (int d = 1; d <= options.devices; ++d) {
      for (int64_t t = options.start + 3600 * (d % 97); t + 900 < end; t += 7 * 86400) {
        for (int k = 0; k < 2; ++k) {
          TelemetryEvent e;
          e.kind = 4;
          e.ts_unix = t + k * 600;
          e.did = d;
          e.severity = k ? 6 : 2;
          e.msgid = k ? "device.up" : "device.down";
          events.Consume(e);
        }
      }
    }
    events.Control(kTelemetryControlFlush);
    printf("generated %d devices x %d days in %.1f s\n", options.devices, options.days, MsSince(start) / 1000);
  }
  const int64_t now = end + 60;
  const int64_t from = end - static_cast<int64_t>(options.days) * 86400, to = end;
  int status = 0;
  {
    CTsdbStoreSet stores(tsdb);
    TextReportContext context;
    context.db = db.get();
    context.stores = &stores;
    context.events = &events;
    context.now = now;
    // The export made kRepeats times, each with the coverage built anew:
    // the figures are the median run's (the first also reads the files into
    // the page caches).
    constexpr int kRepeats = 5;
    // NV_REPORT_BENCH_SPIN=N: N threads keep the processors busy through the
    // exports, as a loaded machine would.
    std::atomic<bool> spinning{true};
    std::vector<std::thread> spinners;
    if (const char* spin = getenv("NV_REPORT_BENCH_SPIN"))
      for (int i = 0; i < atoi(spin); ++i)
        spinners.emplace_back([&spinning] {
          volatile uint64_t n = 0;
          while (spinning.load(std::memory_order_relaxed)) n = n + 1;
        });
    std::vector<std::array<double, 4>> runs;  // whole, rows, text, PDF
    double rowsMs = 0, textMs = 0, pdfMs = 0, wholeMs = 0;
    std::string subtitle, body, pdf;
    std::vector<AvailabilityReportRow> rows;
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
      ForgetCachedWatchCoverage();
      const auto whole = std::chrono::steady_clock::now();
      auto start = whole;
      rows.clear();
      AvailabilityByDevice(db.get(), &events, from, to, &rows, &stores, 0, now);
      const double rowsRun = MsSince(start);
      start = std::chrono::steady_clock::now();
      ReportCoverageFacts facts;
      std::string text;
      RenderReportForExport(context, "availability", 0, from, to, ReportExportTitle("availability"), &text, 0, &rows,
                            &facts);
      subtitle.clear();
      body.clear();
      SplitReportHeadLine(text, &subtitle, &body);
      const std::string paragraph = AvailabilityVerdictText(db.get(), &stores, &events, from, to, 0, rows, now);
      if (!paragraph.empty()) body = paragraph + "\n" + body;
      const double textRun = MsSince(start);
      start = std::chrono::steady_clock::now();
      pdf.clear();
      WritePdfDocument(ReportExportTitle("availability"), subtitle, body, &pdf);
      const double pdfRun = MsSince(start);
      const double wholeRun = MsSince(whole);
      printf("export %d: rows %.1f ms, whole %.1f ms\n", repeat + 1, rowsRun, wholeRun);
      runs.push_back({wholeRun, rowsRun, textRun, pdfRun});
    }
    spinning = false;
    for (std::thread& t : spinners) t.join();
    if (!spinners.empty()) printf("%zu threads spun beside the exports\n", spinners.size());
    std::sort(runs.begin(), runs.end());
    rowsMs = runs[kRepeats / 2][1];
    textMs = runs[kRepeats / 2][2];
    pdfMs = runs[kRepeats / 2][3];
    wholeMs = runs[kRepeats / 2][0];
    std::vector<std::string> lines;
    PdfSplitLines(body, &lines);
    const size_t pages = (lines.size() + kPdfLinesPerPage - 1) / kPdfLinesPerPage;
    printf("rows: %zu devices in %.1f ms\n", rows.size(), rowsMs);
    printf("text report: %.1f ms, %zu bytes, %zu lines\n", textMs, body.size(), lines.size());
    printf("PDF writer: %.2f ms, %zu bytes, %zu pages\n", pdfMs, pdf.size(), pages);
    printf("whole export: %.1f ms, the median of %d (%.1f to %.1f; goal <= 1500 ms: %s)\n", wholeMs, kRepeats,
           runs.front()[0], runs.back()[0], wholeMs <= 1500 ? "met" : "not met");

    const std::string pdfPath = folder + "/export.pdf", textPath = folder + "/export.txt";
    std::ofstream(pdfPath, std::ios::binary) << pdf;
    std::ofstream(textPath, std::ios::binary) << body;
    if (const char* answers = getenv("NV_REPORT_BENCH_ANSWERS"); answers && *answers) {
      fs::create_directories(answers);
      std::ofstream(std::string(answers) + "/availability.txt", std::ios::binary) << body;
      std::ofstream(std::string(answers) + "/availability.pdf", std::ios::binary) << pdf;
    }
    std::string out;
    const int check = Run("qpdf --check '" + pdfPath + "'", &out);
    printf("qpdf --check: %s\n", check == 0 ? "passed" : "FAILED");
    if (check != 0) {
      fputs(out.c_str(), stderr);
      status = 1;
    }
    out.clear();
    fs::create_directories(folder + "/png");
    const int render = Run("pdftoppm -r 72 -png '" + pdfPath + "' '" + folder + "/png/p'", &out);
    size_t rendered = 0;
    for (const auto& e : fs::directory_iterator(folder + "/png")) rendered += e.path().extension() == ".png";
    printf("pdftoppm -r 72: %s, %zu pages rendered\n", render == 0 && rendered == pages ? "passed" : "FAILED",
           rendered);
    if (render != 0 || rendered != pages) status = 1;
    out.clear();
    const auto start = std::chrono::steady_clock::now();
    const int other = Run("enscript -q -B -f Courier8 -p - '" + textPath + "' | ps2pdf - '" + folder + "/enscript.pdf'",
                          &out);
    const double otherMs = MsSince(start);
    if (other != 0) {
      printf("enscript | ps2pdf: not run (%s)\n", out.c_str());
    } else {
      printf("enscript -B -f Courier8 | ps2pdf: %.1f ms, %ju bytes; PDF writer / that = %.4f goal <= 0.1\n", otherMs,
             static_cast<uintmax_t>(fs::file_size(folder + "/enscript.pdf")), pdfMs / otherMs);
    }
  }
  events.Close();
  std::error_code ec;
  fs::remove_all(folder, ec);
  return status;
}
