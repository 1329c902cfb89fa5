// The report descriptor "crashrpt.xml": writing one for an adopted dump,
// reading its crash time, and the check that refuses a descriptor naming a
// file outside its own report folder. Not a general XML reader.
#pragma once

#include <cstdint>
#include <string>

struct MinidumpSummary;

// & < > " ' become entities; bytes 0-8 and 10-31 a space; the rest is copied.
std::string XmlEscapeText(const std::string& text);

// A report written after the process died from what the system recorded of
// it, instead of from a dump of the system's error reporting: the signal it
// died of and the report's one file besides the descriptor.
struct CrashDescriptorOrigin {
  std::string source;  // the AdoptedFrom value
  std::string signalName;
  int signalNumber = 0;
  std::string fileName;
  std::string fileDescription;
};

// Writes reportFolder/crashrpt.xml (a new file, mode 0600). imagePath,
// werFile and pidText may be empty; summary may be null; crashTime is Unix
// seconds (0 = unknown); with origin, werFile and summary are not used.
// 0, or -1 when the path is too long, the file cannot be created or a write
// failed.
int WriteCrashDescriptor(const std::string& reportFolder, const std::string& guidText,
                         const std::string& imagePath, const std::string& werFile, const std::string& pidText,
                         const MinidumpSummary* summary, int64_t crashTime,
                         const CrashDescriptorOrigin* origin = nullptr);

// True when a name="..." value is empty, "." or "..", or holds \ / : or &.
bool DescriptorNamesForeignFile(const std::string& descriptorText);

// The 20-character <SystemTimeUTC> text of reports/folderName/crashrpt.xml;
// 0, or -1 when absent or of another length.
int ReadDescriptorTime(const std::string& reports, const std::string& folderName, std::string* out);

// "%Y-%m-%dT%H:%M:%SZ" in UTC.
std::string FormatReportUtcTime(int64_t unixSeconds);

// Path limits of the reports folder upkeep: longer paths are never built.
constexpr size_t kMaxReportPath = 454;
// a + "/" + b when it stays within kMaxReportPath; empty otherwise.
std::string JoinReportPath(const std::string& a, const std::string& b);
