// Wording of the data-home report.
#include "service/datahome/data_home_report.h"

#include "platform/files/data_home_key_file.h"
#include "service/datahome/data_home.h"

namespace {

constexpr size_t kLineMax = 1499;
constexpr size_t kWarningsMax = 4095;

bool Unusable(int code) { return code >= 2; }

void AddWarning(std::string* warnings, bool* full, const std::string& text) {
  if (*full) return;
  size_t need = text.size() + (warnings->empty() ? 0 : 1);
  if (warnings->size() + need > kWarningsMax) {
    *full = true;
    return;
  }
  if (!warnings->empty()) *warnings += '\n';
  *warnings += text;
}

}  // namespace

std::string RegValueProblemText(int code) {
  switch (code) {
    case kKeyFileNotText: return "is not a plain file holding one line of text";
    case kKeyFileTooLong: return "is longer than 389 characters";
    case kKeyFileEmpty: return "is empty";
    case 6: return "is not a full path (/folder)";
    case kKeyFileUntrusted: return "is not owned by root or may be written by other accounts";
    default: return "cannot be used";
  }
}

int DataHomeReport(std::string* line, std::string* warnings) {
  line->clear();
  warnings->clear();
  const nv_data_home_state_t s = DataHomeState();
  const std::string h = DataHomeKeyFolder();
  const std::string monitorFile = h + "/monitor/AppDataPath";
  const std::string& home = s.home;
  std::string text;

  if (home.empty()) {
    text = "[data] data home NOT resolved: no key file " + monitorFile + " and the built-in default failed";
  } else if (s.source == kDataHomeFromMonitorKey) {
    text = "[data] data home " + home + " -- from the key file " + monitorFile;
    if (!s.ignoredLegacy.empty())
      text += "; the legacy key file " + h + "/AppDataPath (" + s.ignoredLegacy + ") is ignored";
  } else if (s.source == kDataHomeFromLegacyKey) {
    text = "[data] data home " + home + " -- from the LEGACY key file " + h + "/AppDataPath, because " + monitorFile +
           (Unusable(s.monitorCode) ? " cannot be used (see the WARNING below)"
                                    : " is absent or still the installer's default") +
           "; put this folder in " + monitorFile + " and delete the legacy one";
  } else if (s.source == kDataHomeDefault) {
    if (!Unusable(s.monitorCode) && !Unusable(s.legacyCode))
      text = "[data] data home " + home + " -- from the built-in default (no key file " + monitorFile + ")";
    else
      text = "[data] data home " + home + " -- from the built-in default, because an AppDataPath key file under " +
             h + " is there but cannot be used (see the WARNING below)";
  } else {
    text = "[data] data home " + home + " -- the built-in default, NOT " + s.otherFolder + " from " + h +
           (s.otherValue == 1 ? "/monitor" : "") + "/AppDataPath: that folder has no norvand.cnf yet (see the WARNING below)";
  }
  if (text.size() <= kLineMax) *line = text;

  bool full = false;
  if (s.source == kDataHomeDefaultKept) {
    AddWarning(warnings, &full,
               "[data] WARNING: " + h + (s.otherValue == 1 ? "/monitor" : "") + "/AppDataPath names " + s.otherFolder +
                   ", which has no norvand.cnf, while " + home +
                   " has one, so the data home stays there and did NOT move; to move it, stop the service, copy "
                   "everything in " + home + " to " + s.otherFolder + " and start it again, or delete the key file to stay");
  }
  if (Unusable(s.monitorCode)) {
    AddWarning(warnings, &full,
               "[data] WARNING: " + monitorFile + " " + RegValueProblemText(s.monitorCode) +
                   " and was NOT used; only a plain file, owned by root and holding one full folder path, names the "
                   "data home -- correct or delete it and restart");
  }
  if (Unusable(s.legacyCode)) {
    AddWarning(warnings, &full,
               "[data] WARNING: the legacy key file " + h + "/AppDataPath " + RegValueProblemText(s.legacyCode) +
                   " and was NOT used");
  }
  return s.resolved ? s.source : 0;
}
