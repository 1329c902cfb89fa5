// Upkeep of the crash reports folder at start-up, run only by the process
// that holds the crash-report maintenance lock: moves the older folder
// layout into place, turns dumps left in the "wer" subfolder into report
// folders, refuses report folders that are links or whose descriptor names a
// file outside the folder, and keeps the 20 newest report groups. Every step
// works within fixed path and count limits, prints what it did on standard
// output and never stops the start-up. Not the crash handler itself.
#pragma once

#include <cstdint>
#include <string>

// ".", "..", and (ignoring case) "wer", "Logs", "~CrashRpt.ini".
bool IsReservedReportEntry(const std::string& name);
// The name up to its first dot.
std::string ReportGroupStem(const std::string& name);

// base/crashrpt into base/crashreports: groups moved, 1 for a whole-folder
// rename, -1 when there is nothing to do or the new folder cannot be made.
int MigrateLegacyReports(const std::string& base);

// Adopts up to 256 dumps of reports/wer; the number adopted.
int AdoptWerDumps(const std::string& reports);
// Adopts one dump into a new report folder; 1 or 0.
int AdoptWerDump(const std::string& reports, const std::string& werFolder, const std::string& fileName,
                 int64_t lastWriteTime);

// Links removed plus descriptors rejected.
int VetReportFolders(const std::string& reports);

// Deletes the oldest groups beyond 20; the number deleted.
int ReapOldReportGroups(const std::string& reports);
// Deletes reports/stem and every reports/stem.* of exactly that stem.
void RemoveReportGroup(const std::string& reports, const std::string& stem);
// Deletes a folder tree without entering links, at most 8 levels below
// depth 0; 0 when the folder is gone, -1 otherwise.
int RemoveReportTree(const std::string& path, int depth);
