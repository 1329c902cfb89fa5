// The PDF writer of the report exports: a finished plain-text report laid
// out as a small self-contained PDF 1.4 file on A4 pages of 72 lines, a bold
// title and a subtitle at the top of every page, a rule under them, the body
// in Courier 8 and a page footer. Every object and the cross-reference table
// are written here; no state, no failure path. The text is bytes; lines are
// cut by a fixed count, never by font metrics.
#pragma once

#include <string>
#include <vector>

// The longest display line, in bytes, and the lines of one page.
constexpr size_t kPdfLineBytes = 106;
constexpr size_t kPdfLinesPerPage = 72;

// Appends the display lines of text: split at LF, CR bytes dropped, a line
// longer than 106 bytes continued on lines that begin with two spaces. A
// cut never falls inside a UTF-8 character (ASCII is cut at 106 exactly).
void PdfSplitLines(const std::string& text, std::vector<std::string>* lines);
// The text made safe for a PDF literal string: ( ) \ escaped, TAB a space,
// other control bytes dropped, everything else as it is.
void PdfEscapeText(const std::string& text, std::string* out);
// Replaces out with the whole PDF file.
void WritePdfDocument(const std::string& title, const std::string& subtitle, const std::string& body,
                      std::string* out);
