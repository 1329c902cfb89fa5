// The data-home preparation step and the certificate trust checks (see
// data_home_prepare.h).
#include "service/datahome/data_home_prepare.h"

#include "service/datahome/credential_key_file.h"
#include "service/datahome/mib_placement.h"
#include "service/datahome/safe_files.h"
#include "service/datahome/trust.h"

namespace {

constexpr int kLongestDataHomePath = 247;

}  // namespace

bool PrepareDataHome(DataHomeLayout* layout, std::vector<std::string>* notices) {
  std::string dataHome, programFolder;
  DataHomeBaseFolders(&dataHome, &programFolder);
  return PrepareDataHomeIn(dataHome, programFolder, layout, notices);
}

bool PrepareDataHomeIn(const std::string& dataHome, const std::string& programFolder, DataHomeLayout* layout,
                       std::vector<std::string>* notices) {
  InstallCredentialKeyFileProvider();
  std::vector<std::string> privateNotices;
  std::vector<std::string>& lines = notices != nullptr ? *notices : privateNotices;
  DataHomeLayout work;
  DataHomeLayout::Compute(dataHome, programFolder, &work);
  bool result = true;
  if (work.valid) {
    bool mayCreate = true;
    if (IsConsoleRun()) {
      mayCreate = IsAdministratorsMember();
      SetAdministratorMode(mayCreate);
    }
    const int key = PrepareCredentialKey(work, lines, true, mayCreate);
    const int mib = PlaceMibStore(work, lines, mayCreate);
    SetAdministratorMode(false);
    result = key != 0 || mib != 0;
  } else {
    const std::string place = programFolder.empty() ? "the working directory" : programFolder;
    if (!dataHome.empty())
      lines.push_back("[data] the data home " + dataHome + " is too long for the credential key and MIB store paths (" +
                      std::to_string(kLongestDataHomePath) + " characters at most): the MIB store stays beside the executable (" +
                      place + ") and there is no credential key");
    else
      lines.push_back("[data] the data home is not resolved: the MIB store stays beside the executable (" + place +
                      ") and there is no credential key");
  }
  DataHomeLayoutPublish(work);
  if (layout != nullptr) *layout = work;
  return result;
}

int EnsureRestrictedFolder(const std::string& path, std::string* note, std::string* error) {
  if (note != nullptr) note->clear();
  if (error != nullptr) error->clear();
  if (path.empty()) {
    AssignStringIfTarget(error, "no folder was named");
    return 1;
  }
  const int kind = PathKind(path);
  if (kind == kPathMissing) {
    std::string reason;
    if (CreateRestrictedFolder(path, kAccessPrivate, &reason)) {
      if (!CheckRestriction(path, kAccessPrivate, &reason)) {
        AssignStringIfTarget(note, "created, " + DescribeRestriction(kAccessPrivate));
        return 0;
      }
      AssignStringIfTarget(error, reason);
      return 1;
    }
    if (PathKind(path) != kPathFolder) {
      AssignStringIfTarget(error, reason);
      return 1;
    }
  } else if (kind == kPathLink) {
    AssignStringIfTarget(error, path + " is a link or reparse point, not a plain folder (links are not followed)");
    return 1;
  } else if (kind != kPathFolder) {
    AssignStringIfTarget(error, path + " is not a plain folder");
    return 1;
  }
  if (!CheckRestriction(path, kAccessPrivate)) return 0;
  std::string finding, restrictNote;
  (void)JudgePathSecurity(path, &finding);
  if (finding.empty()) (void)CheckRestriction(path, kAccessPrivate, &finding);
  if (RestrictPath(path, kAccessPrivate, true, &restrictNote)) {
    AssignStringIfTarget(error, path + " could not be " + DescribeRestriction(kAccessPrivate) + " (" + restrictNote +
                                    ") -- to repair it, run as root: " +
                                    RepairCommandText(path, kAccessPrivate, true));
    return 1;
  }
  std::string text = DescribeRestriction(kAccessPrivate);
  if (!finding.empty()) text += " (it was not: " + finding + ")";
  if (!restrictNote.empty()) text += "; " + restrictNote;
  AssignStringIfTarget(note, text);
  return 0;
}

int FileOwnerCheck(const std::string& path, std::string* reason) {
  if (reason != nullptr) reason->clear();
  if (PathKind(path) == kPathMissing) {
    AssignStringIfTarget(reason, path + " does not exist");
    return -1;
  }
  std::string judged;
  const int flags = JudgePathSecurity(path, &judged);
  if ((flags & kJudgeUnreadable) != 0) {
    AssignStringIfTarget(reason, judged);
    return -1;
  }
  if ((flags & kJudgeOwner) != 0) {
    AssignStringIfTarget(reason, judged.substr(0, judged.find("; ")));
    return 1;
  }
  return 0;
}
