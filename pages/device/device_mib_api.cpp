// MIB upload and list.
#include "pages/device/device_mib_api.h"

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "mibs/compile/mib_compiler.h"
#include "mibs/naming/mib_checks.h"
#include "mibs/store/mib_store.h"
#include "mibs/upload/mib_upload.h"
#include "pages/frame/form_read.h"
#include "pages/frame/handler_answers.h"
#include "service/datahome/data_home_layout.h"
#include "service/datahome/mib_placement.h"
#include "service/log/log.h"
#include "service/text/json_text.h"
#include "storage/audit_log_write.h"
#include "web/server/web_request.h"

namespace {

std::mutex& UploadLock() {
  static std::mutex lock;
  return lock;
}

std::string QuotedList(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ',';
    out += JsonQuote(names[i]);
  }
  return out + "]";
}

// "duplicate", "duplicates", "skipped" and "skipped_files" of the report.
std::string ReportFragment(const MibUploadReport& r) {
  std::string out = "\"duplicate\":" + std::to_string(r.duplicates) + ",\"duplicates\":" +
                    QuotedList(r.duplicateFiles) + ",\"skipped\":" + std::to_string(r.rejected) +
                    ",\"skipped_files\":[";
  for (size_t i = 0; i < r.rejectedFiles.size(); ++i) {
    if (i) out += ',';
    out += "{\"name\":" + JsonQuote(r.rejectedFiles[i]) +
           ",\"why\":" + JsonQuote(i < r.rejectedReasons.size() ? r.rejectedReasons[i] : std::string()) + "}";
  }
  return out + "]";
}

void Skip(MibUploadReport* r, const std::string& name, const char* why) {
  ++r->rejected;
  r->rejectedFiles.push_back(name);
  r->rejectedReasons.push_back(why);
}

}  // namespace

int HandleMibUpload(CWebRequest* request, CDBU* db, int64_t uid, int64_t now) {
  if (request->ReadForm() != 0 && request->Status() != 0) return 1;
  DataHomeLayout layout;
  layout.Resolve();
  std::string why;
  if (!layout.valid || layout.mibFolderInUse.empty() || EnsureMibUploadFolder(&layout, &why)) {
    if (why.empty()) why = "no data home";
    LogPrintf("[mib] upload refused: the MIB store is not ready (%s)\n", why.c_str());
    return SendJsonString(request,
                          "{\"ok\":false,\"error\":\"store\",\"files\":0,\"reason\":\"the MIB store on the server is "
                          "not ready (norvand.log says why)\"}");
  }
  std::lock_guard guard(UploadLock());
  MibUploadReport report;
  std::vector<std::string> storedNames;
  int stored = 0;
  if (request->UploadCount() == 0) {
    const std::string text = GetFormFieldString(request, "mib");
    std::string name = GetFormFieldString(request, "filename");
    if (name.empty()) name = "uploaded.mib";
    stored += MibUpload(text.data(), text.size(), name.c_str(), layout.mibFolderInUse, &storedNames, &report);
  } else {
    for (int i = 0; i < request->UploadCount(); ++i) {
      WebUploadRecord* file = request->UploadAt(i);
      const std::string name = file->fileName;
      if (file->size <= 0) {
        Skip(&report, name, "empty");
        continue;
      }
      std::string bytes(static_cast<size_t>(file->size) + 1, '\0');
      const uint32_t got = file->data.Read(bytes.data(), static_cast<uint32_t>(file->size));
      if (got == 0) {
        Skip(&report, name, "could not be read");
        continue;
      }
      stored += MibUpload(bytes.data(), got, name.c_str(), layout.mibFolderInUse, &storedNames, &report);
    }
  }
  const std::string fragment = ReportFragment(report);
  if (stored == 0) {
    std::string reason;
    if (report.duplicates > 0)
      reason = std::to_string(report.duplicates) + (report.duplicates == 1 ? " file is" : " files are") +
               " already loaded (identical content)";
    for (size_t i = 0; i < report.rejectedFiles.size(); ++i) {
      if (!reason.empty()) reason += "; ";
      reason += (report.rejectedFiles[i].empty() ? std::string("a file") : report.rejectedFiles[i]) + ": " +
                (i < report.rejectedReasons.size() ? report.rejectedReasons[i] : std::string());
    }
    if (reason.empty()) reason = "nothing was uploaded";
    return SendJsonString(request, "{\"ok\":false,\"error\":\"empty\",\"files\":0," + fragment +
                                       ",\"reason\":" + JsonQuote(reason) + "}");
  }
  sqlite3* shipped = OpenMibStoreReadOnly(layout.programMibDefaultStore.c_str());
  const bool defaultSet = shipped != nullptr;
  if (!shipped) ShippedMibStoreWarnOnce(layout.programMibDefaultStore);
  MibCompileStats stats;
  const bool recompiled =
      CompileMibStore(layout.mibStoreInUse.c_str(), layout.mibFolderInUse.c_str(), shipped, &stats) >= 0;
  MibStoreClose(shipped);
  if (!recompiled)
    LogPrintf("[mibs] upload: the MIB store %s could not be recompiled\n", layout.mibStoreInUse.c_str());
  std::vector<MibModuleCount> counts;
  MibModuleCounts(layout.mibStoreInUse.c_str(), &counts);
  AuditLogWrite(db, "settings.save", uid, "setting", "mib",
                "uploaded " + std::to_string(stored) + " MIB file(s), " + std::to_string(stats.resolved) +
                    " names resolved",
                now);
  std::vector<std::string> modules;
  std::set<std::string> seen;
  int64_t named = 0;
  for (const std::string& m : report.storedModules) {
    if (m.empty() || !seen.insert(m).second) continue;
    modules.push_back(m);
    for (const MibModuleCount& c : counts)
      if (c.module == m) named += c.objects;
  }
  std::string joined;
  for (const std::string& m : modules) joined += (joined.empty() ? "" : ", ") + m;
  std::string reason;
  if (!recompiled)
    reason =
        "the files were stored but the MIB store could not be recompiled (is it open elsewhere? norvand.log has a "
        "[mibs] line); their names appear after the next upload or service start";
  for (const std::string& note : report.notes) reason += (reason.empty() ? "" : "; ") + note;
  std::string body = "{\"ok\":true,\"files\":" + std::to_string(stored) + ",\"resolved\":" +
                     std::to_string(stats.resolved) + ",\"names\":" + QuotedList(storedNames) +
                     ",\"modules\":" + QuotedList(modules) + ",\"module\":" + JsonQuote(joined) +
                     ",\"named\":" + std::to_string(named) + "," + fragment +
                     ",\"unresolved\":" + std::to_string(stats.unresolved) +
                     ",\"default_set\":" + (defaultSet ? "true" : "false") +
                     ",\"recompiled\":" + (recompiled ? "true" : "false");
  if (!reason.empty()) body += ",\"reason\":" + JsonQuote(reason);
  body += "}";
  return SendJsonString(request, body);
}

int HandleMibList(CWebRequest* request) {
  DataHomeLayout layout;
  layout.Resolve();
  std::vector<MibModuleCount> counts;
  if (!layout.mibStoreInUse.empty()) MibModuleCounts(layout.mibStoreInUse.c_str(), &counts);
  std::string body = "{\"ok\":true,\"modules\":[";
  for (size_t i = 0; i < counts.size(); ++i) {
    if (i) body += ',';
    body += "{\"module\":" + JsonQuote(counts[i].module) + ",\"count\":" + std::to_string(counts[i].objects) + "}";
  }
  body += "]}";
  return SendJsonString(request, body);
}
