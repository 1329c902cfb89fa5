// The PDF writer: one pass appending to one growing string; each page's
// content stream is built whole first so its /Length is known.
#include "reports/pdf/pdf_writer.h"

#include <cstdarg>
#include <cstdio>

#include "service/text/utf8_cut.h"

namespace {

constexpr double kPageWidth = 595.28;
constexpr double kPageHeight = 841.89;
constexpr double kLeft = 40;

// Appends one formatted piece (at most 511 bytes; every use is far shorter).
void AppendFormat(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendFormat(std::string* out, const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n <= 0) return;
  out->append(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1);
}

void EmitLine(std::string* current, std::vector<std::string>* lines) {
  while (current->size() > kPdfLineBytes) {
    size_t cut = Utf8CutLength(*current, kPdfLineBytes);
    // a cut at or inside the two-space lead of a continuation would not progress
    if (cut <= 2) cut = kPdfLineBytes;
    lines->push_back(current->substr(0, cut));
    *current = "  " + current->substr(cut);
  }
  lines->push_back(*current);
  current->clear();
}

}  // namespace

void PdfSplitLines(const std::string& text, std::vector<std::string>* lines) {
  std::string current;
  for (const char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      EmitLine(&current, lines);
      continue;
    }
    current.push_back(c);
  }
  EmitLine(&current, lines);
}

void PdfEscapeText(const std::string& text, std::string* out) {
  out->clear();
  out->reserve(text.size() + 8);
  for (const char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (c == '(' || c == ')' || c == '\\') {
      out->push_back('\\');
      out->push_back(c);
    } else if (c == '\t') {
      out->push_back(' ');
    } else if (b >= 0x20) {
      out->push_back(c);
    }
  }
}

void WritePdfDocument(const std::string& title, const std::string& subtitle, const std::string& body,
                      std::string* out) {
  out->clear();
  out->reserve(65536);
  std::vector<std::string> lines;
  PdfSplitLines(body, &lines);
  const size_t pages = lines.empty() ? 1 : (lines.size() + kPdfLinesPerPage - 1) / kPdfLinesPerPage;
  const size_t objects = 2 * pages + 4;
  std::vector<size_t> offsets(objects + 1, 0);

  out->append("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  offsets[1] = out->size();
  out->append("1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
  offsets[2] = out->size();
  out->append("2 0 obj\n<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [");
  for (size_t k = 0; k < pages; ++k) out->append(std::to_string(5 + 2 * k) + " 0 R ");
  out->append("] >>\nendobj\n");
  offsets[3] = out->size();
  out->append("3 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>\nendobj\n");
  offsets[4] = out->size();
  out->append("4 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>\nendobj\n");

  std::string titleText, subtitleText, escaped, stream;
  PdfEscapeText(title, &titleText);
  PdfEscapeText(subtitle, &subtitleText);
  for (size_t k = 0; k < pages; ++k) {
    stream.clear();
    AppendFormat(&stream, "BT /F2 12 Tf %.1f %.1f Td (", kLeft, kPageHeight - 46);
    stream += titleText;
    stream += ") Tj ET\n";
    AppendFormat(&stream, "BT /F1 8 Tf %.1f %.1f Td (", kLeft, kPageHeight - 60);
    stream += subtitleText;
    stream += ") Tj ET\n";
    AppendFormat(&stream, "%.1f %.1f m %.1f %.1f l S\n", kLeft, kPageHeight - 66, kPageWidth - kLeft,
                 kPageHeight - 66);
    AppendFormat(&stream, "BT /F1 %.1f Tf %.1f %.1f Td %.1f TL\n", 8.0, kLeft, kPageHeight - 80, 10.0);
    for (size_t i = k * kPdfLinesPerPage; i < (k + 1) * kPdfLinesPerPage && i < lines.size(); ++i) {
      PdfEscapeText(lines[i], &escaped);
      stream += "(";
      stream += escaped;
      stream += ") Tj T*\n";
    }
    stream += "ET\n";
    AppendFormat(&stream, "BT /F1 7 Tf %.1f %.1f Td (Norvane -- page %zu of %zu) Tj ET\n", kLeft, 26.0, k + 1, pages);

    const size_t pageObject = 5 + 2 * k;
    offsets[pageObject] = out->size();
    AppendFormat(out,
                 "%zu 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %.2f %.2f] /Resources << /Font << /F1 3 0 R "
                 "/F2 4 0 R >> >> /Contents %zu 0 R >>\nendobj\n",
                 pageObject, kPageWidth, kPageHeight, pageObject + 1);
    offsets[pageObject + 1] = out->size();
    out->append(std::to_string(pageObject + 1) + " 0 obj\n<< /Length " + std::to_string(stream.size()) +
                " >>\nstream\n");
    out->append(stream);
    out->append("endstream\nendobj\n");
  }

  const size_t xref = out->size();
  out->append("xref\n0 " + std::to_string(objects + 1) + "\n");
  out->append("0000000000 65535 f \n");
  for (size_t i = 1; i <= objects; ++i) AppendFormat(out, "%010zu 00000 n \n", offsets[i]);
  out->append("trailer\n<< /Size " + std::to_string(objects + 1) + " /Root 1 0 R >>\nstartxref\n" +
              std::to_string(xref) + "\n%%EOF\n");
}
