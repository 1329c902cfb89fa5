// Random title, subtitle and body (split at the first two NUL bytes)
// through the report PDF writer; aborts when the file's structure does not
// hold: every cross-reference entry must point at its object's header, each
// content stream's /Length must end exactly before "endstream", the page
// count must follow from the body's lines, no display line may pass 106
// bytes, and a content stream may hold no control byte but LF and no
// unescaped parenthesis out of balance.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "reports/pdf/pdf_writer.h"

namespace {

size_t ReadDecimal(const std::string& s, size_t at, size_t* end) {
  size_t v = 0;
  size_t i = at;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') v = v * 10 + static_cast<size_t>(s[i++] - '0');
  if (i == at) abort();
  *end = i;
  return v;
}

bool At(const std::string& s, size_t at, const std::string& text) {
  return at <= s.size() && s.compare(at, text.size(), text) == 0;
}

void CheckStream(const std::string& stream) {
  int depth = 0;
  for (size_t i = 0; i < stream.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(stream[i]);
    if (c < 0x20 && c != '\n') abort();
    if (c == '\\') {
      ++i;  // the escaped byte
      if (i >= stream.size()) abort();
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')' && --depth < 0) abort();
    if (c == '\n' && depth != 0) abort();  // every string closes on its line
  }
  if (depth != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string parts[3];
  int at = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && at < 2) {
      ++at;
      continue;
    }
    parts[at].push_back(static_cast<char>(data[i]));
  }
  std::vector<std::string> lines;
  PdfSplitLines(parts[2], &lines);
  for (const std::string& l : lines) {
    if (l.size() > kPdfLineBytes) abort();
  }
  const size_t pages = lines.empty() ? 1 : (lines.size() + kPdfLinesPerPage - 1) / kPdfLinesPerPage;
  const size_t objects = 2 * pages + 4;
  std::string pdf;
  WritePdfDocument(parts[0], parts[1], parts[2], &pdf);

  if (!At(pdf, 0, "%PDF-1.4\n")) abort();
  const size_t sx = pdf.rfind("startxref\n");
  if (sx == std::string::npos) abort();
  size_t end = 0;
  const size_t xref = ReadDecimal(pdf, sx + 10, &end);
  if (!At(pdf, end, "\n%%EOF\n") || end + 7 != pdf.size()) abort();
  const std::string head = "xref\n0 " + std::to_string(objects + 1) + "\n0000000000 65535 f \n";
  if (!At(pdf, xref, head)) abort();
  std::vector<size_t> offsets(objects + 2, 0);
  for (size_t i = 1; i <= objects; ++i) {
    const size_t e = xref + head.size() + 20 * (i - 1);
    if (!At(pdf, e + 10, " 00000 n \n")) abort();
    size_t stop = 0;
    offsets[i] = ReadDecimal(pdf, e, &stop);
    if (stop != e + 10) abort();
    if (!At(pdf, offsets[i], std::to_string(i) + " 0 obj\n")) abort();
    if (i > 1 && offsets[i] <= offsets[i - 1]) abort();
  }
  offsets[objects + 1] = xref;
  if (!At(pdf, xref + head.size() + 20 * objects, "trailer\n<< /Size " + std::to_string(objects + 1) + " /Root 1 0 R"))
    abort();
  if (!At(pdf, offsets[2], "2 0 obj\n<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [")) abort();
  for (size_t k = 0; k < pages; ++k) {
    const size_t o = 6 + 2 * k;
    const std::string lead = std::to_string(o) + " 0 obj\n<< /Length ";
    if (!At(pdf, offsets[o], lead)) abort();
    const size_t length = ReadDecimal(pdf, offsets[o] + lead.size(), &end);
    if (!At(pdf, end, " >>\nstream\n")) abort();
    const size_t start = end + 11;
    if (start + length + 17 != offsets[o + 1]) abort();
    if (!At(pdf, start + length, "endstream\nendobj\n")) abort();
    const std::string stream = pdf.substr(start, length);
    CheckStream(stream);
    const std::string footer = "(Norvane -- page " + std::to_string(k + 1) + " of " + std::to_string(pages) +
                               ") Tj ET\n";
    if (stream.size() < footer.size() || stream.compare(stream.size() - footer.size(), footer.size(), footer) != 0)
      abort();
  }
  return 0;
}
