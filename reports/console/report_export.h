// The bridge between a console export and the text reports: the same text
// report a schedule delivers, for a type and window of the console, and the
// pieces of the PDF export that are plain functions of their texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reports/texts/text_report.h"

// "Availability & alerts" (also for any unknown type), "Sensor
// performance", "Traffic summary", "Events & notifications".
const char* ReportExportTitle(const std::string& type);
// The word of the file name norvane-<word>.pdf.
const char* ReportExportFileWord(const std::string& type);

// Clears text (and facts when given) and appends the text report of an
// export report (never stored: rsid 0, the title as its name) over [from, to).
// 0, or -1 when a product-database read failed (BuildTextReport).
int RenderReportForExport(const TextReportContext& context, const std::string& type, int64_t did, int64_t from,
                           int64_t to, const std::string& title, std::string* text, int64_t floor,
                           const std::vector<AvailabilityReportRow>* rows, ReportCoverageFacts* facts);

// Splits a text report into the PDF subtitle (its first line after the
// first " -- ") and body (what follows the first line and the empty line
// after it). Without any LF the subtitle is empty and the body the text.
void SplitReportHeadLine(const std::string& text, std::string* subtitle, std::string* body);
