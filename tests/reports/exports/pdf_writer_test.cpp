// The PDF writer: line splitting, escapes, page breaks and the object
// table, each file checked by qpdf, rendered by pdftoppm and read back with
// pdfinfo and pdftotext.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "reports/pdf/pdf_writer.h"
#include "tests/reports/exports/pdf_tools.h"

namespace {

using pdftest::CTempPdf;

std::string Lines(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "line " + std::to_string(i) + (i < n ? "\n" : "");
  return s;
}

// Every xref entry points at its object's header, /Size and the entry count
// agree with the object count, each /Length is the stream's length.
void ExpectSoundStructure(const std::string& pdf, size_t pages) {
  const size_t objects = 2 * pages + 4;
  const size_t xref = pdf.rfind("\nxref\n");
  ASSERT_NE(std::string::npos, xref);
  const size_t startxref = pdf.rfind("startxref\n");
  ASSERT_NE(std::string::npos, startxref);
  EXPECT_EQ(xref + 1, std::stoul(pdf.substr(startxref + 10)));
  const std::string head = "xref\n0 " + std::to_string(objects + 1) + "\n0000000000 65535 f \n";
  ASSERT_EQ(head, pdf.substr(xref + 1, head.size()));
  size_t at = xref + 1 + head.size();
  for (size_t i = 1; i <= objects; ++i, at += 20) {
    const std::string entry = pdf.substr(at, 20);
    ASSERT_EQ(" 00000 n \n", entry.substr(10)) << i;
    const size_t offset = std::stoul(entry.substr(0, 10));
    const std::string header = std::to_string(i) + " 0 obj\n";
    EXPECT_EQ(header, pdf.substr(offset, header.size())) << "object " << i;
  }
  EXPECT_NE(std::string::npos, pdf.find("/Size " + std::to_string(objects + 1) + " /Root 1 0 R"));
  const std::regex length("/Length ([0-9]+) >>\nstream\n");
  for (auto it = std::sregex_iterator(pdf.begin(), pdf.end(), length); it != std::sregex_iterator(); ++it) {
    const size_t start = static_cast<size_t>(it->position(0) + it->length(0));
    const size_t n = std::stoul((*it)[1]);
    EXPECT_EQ("endstream\n", pdf.substr(start + n, 10));
    EXPECT_EQ('\n', pdf[start + n - 1]);
  }
  EXPECT_EQ("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", pdf.substr(0, 15));
  EXPECT_EQ("\n%%EOF\n", pdf.substr(pdf.size() - 7));
}

struct PdfCase {
  const char* name;
  std::string body;
  size_t pages;
  std::vector<std::string> shown;  // texts pdftotext must give back, in order
};

TEST(PdfWriter, FilesPassTheCheckersAndReadBack) {
  const std::string longLine = std::string(100, 'a') + std::string(100, 'b') + std::string(50, 'c');
  const std::vector<PdfCase> cases = {
      {"empty body", "", 1, {}},
      {"72 lines", Lines(72), 1, {"line 1", "line 72"}},
      {"73 lines", Lines(73), 2, {"line 72", "line 73", "Norvane -- page 2 of 2"}},
      {"250-byte line", longLine, 1,
       {std::string(100, 'a') + std::string(6, 'b'), std::string(94, 'b') + std::string(10, 'c'),
        std::string(40, 'c')}},
      {"CRLF", "first\r\nsecond\r\n", 1, {"first", "second"}},
      {"escapes", "f(x) = \\y\tz\x01!", 1, {"f(x) = \\y z!"}},
      {"200 lines", Lines(200), 3, {"line 144", "line 145", "line 200", "Norvane -- page 3 of 3"}},
  };
  for (const PdfCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string pdf;
    WritePdfDocument("Availability & alerts (test)", "2026-01-01 00:00 to 2026-01-02 00:00", c.body, &pdf);
    ExpectSoundStructure(pdf, c.pages);
    CTempPdf file(pdf);
    const auto check = file.Check();
    EXPECT_EQ(0, check.status) << check.output;
    EXPECT_NE(std::string::npos, check.output.find("No syntax or stream encoding errors")) << check.output;
    const auto info = file.Info();
    EXPECT_NE(std::string::npos, info.output.find("Pages:           " + std::to_string(c.pages) + "\n")) << info.output;
    EXPECT_NE(std::string::npos, info.output.find("595.28 x 841.89 pts (A4)")) << info.output;
    EXPECT_EQ(static_cast<int>(c.pages), file.Render());
    const std::string text = file.Text().output;
    EXPECT_NE(std::string::npos, text.find("Availability & alerts (test)")) << text;
    EXPECT_NE(std::string::npos, text.find("2026-01-01 00:00 to 2026-01-02 00:00"));
    size_t at = 0;
    for (const std::string& s : c.shown) {
      const size_t found = text.find(s, at);
      EXPECT_NE(std::string::npos, found) << s << "\n" << text;
      if (found != std::string::npos) at = found + s.size();
    }
    EXPECT_NE(std::string::npos, text.find("Norvane -- page 1 of " + std::to_string(c.pages)));
  }
}

TEST(PdfWriter, SplitsAndEscapesByteForByte) {
  std::vector<std::string> lines;
  PdfSplitLines("", &lines);
  EXPECT_EQ(std::vector<std::string>{""}, lines);
  lines.clear();
  PdfSplitLines("a\n", &lines);
  EXPECT_EQ((std::vector<std::string>{"a", ""}), lines);
  lines.clear();
  PdfSplitLines(std::string(106, 'x'), &lines);
  EXPECT_EQ(1u, lines.size());
  lines.clear();
  PdfSplitLines(std::string(107, 'x'), &lines);
  EXPECT_EQ((std::vector<std::string>{std::string(106, 'x'), "  x"}), lines);
  lines.clear();
  PdfSplitLines(std::string(250, 'x'), &lines);
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ(106u, lines[0].size());
  EXPECT_EQ("  " + std::string(104, 'x'), lines[1]);
  EXPECT_EQ("  " + std::string(40, 'x'), lines[2]);
  lines.clear();
  PdfSplitLines("a\rb\nc", &lines);  // a lone CR disappears
  EXPECT_EQ((std::vector<std::string>{"ab", "c"}), lines);
  // a cut never splits a character: 105 ASCII bytes and a 2-byte one
  lines.clear();
  PdfSplitLines(std::string(105, 'x') + "\xC3\xA9" + "y", &lines);
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(std::string(105, 'x'), lines[0]);
  EXPECT_EQ("  \xC3\xA9y", lines[1]);

  std::string out;
  PdfEscapeText("(a)\\b\tc\x01\xC3\xA9", &out);
  EXPECT_EQ("\\(a\\)\\\\b c\xC3\xA9", out);

  std::string lf, crlf;
  WritePdfDocument("t", "s", "one\ntwo\n", &lf);
  WritePdfDocument("t", "s", "one\r\ntwo\r\n", &crlf);
  EXPECT_EQ(lf, crlf);
  // the empty body is one empty string shown
  std::string empty;
  WritePdfDocument("t", "s", "", &empty);
  EXPECT_NE(std::string::npos, empty.find("10.0 TL\n() Tj T*\nET\n"));
  EXPECT_NE(std::string::npos, empty.find("BT /F2 12 Tf 40.0 795.9 Td (t) Tj ET\nBT /F1 8 Tf 40.0 781.9 Td (s) Tj ET\n"
                                          "40.0 775.9 m 555.3 775.9 l S\nBT /F1 8.0 Tf 40.0 761.9 Td 10.0 TL\n"));
  EXPECT_NE(std::string::npos, empty.find("BT /F1 7 Tf 40.0 26.0 Td (Norvane -- page 1 of 1) Tj ET\nendstream"));
  EXPECT_NE(std::string::npos, empty.find("/MediaBox [0 0 595.28 841.89]"));
  EXPECT_NE(std::string::npos, empty.find("2 0 obj\n<< /Type /Pages /Count 1 /Kids [5 0 R ] >>\nendobj\n"));
}

}  // namespace
