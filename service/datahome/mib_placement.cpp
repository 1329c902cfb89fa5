// Local MIB store placement and migration (see mib_placement.h).
#include "service/datahome/mib_placement.h"

#include "service/datahome/safe_files.h"
#include "service/datahome/trust.h"

namespace {

constexpr int kMaxDepth = 32;
constexpr size_t kFileNameLimit = 259;
constexpr size_t kFolderNameLimit = 247;

std::string Num(unsigned long long v) { return std::to_string(v); }

void InUseDataHome(DataHomeLayout& layout) {
  layout.mibFolderInUse = layout.mibLocalFolder;
  layout.mibStoreInUse = layout.mibLocalStore;
  layout.besideProgram = false;
}

bool FindTooLong(const std::string& folder, const std::string& relative, size_t targetLength, int depth,
                 std::string* path, size_t* needed, size_t* limit) {
  std::vector<std::string> names;
  ListFolderNames(folder, &names);
  for (const std::string& name : names) {
    const std::string child = JoinPath(folder, name);
    const std::string rel = relative + "/" + name;
    const int kind = PathKind(child);
    if (kind == kPathLink) continue;
    const bool isFolder = kind == kPathFolder;
    const size_t need = targetLength + rel.size() + (isFolder ? 0 : 10);
    const size_t lim = isFolder ? kFolderNameLimit : kFileNameLimit;
    if (need > lim) {
      *path = child;
      *needed = need;
      *limit = lim;
      return true;
    }
    if (isFolder && depth + 1 <= kMaxDepth &&
        FindTooLong(child, rel, targetLength, depth + 1, path, needed, limit))
      return true;
  }
  return false;
}

void Quarantine(const std::string& folder, const std::string& quarantine, int depth, MibCleanupLists& lists) {
  std::vector<std::string> names;
  ListFolderNames(folder, &names);
  for (const std::string& name : names) {
    const std::string child = JoinPath(folder, name);
    const int kind = PathKind(child);
    if (kind == kPathLink) continue;
    std::string reason;
    const int flags = JudgePathSecurity(child, &reason);
    if ((flags & (kJudgeAccess | kJudgeUnreadable)) != 0) {
      const size_t number = lists.quarantined.size() + lists.notHandled.size();
      const std::string target =
          JoinPath(quarantine, std::to_string(SafeFilesNow()) + "-" + Num(number) + "-" + name);
      if (EnsurePlainFolder(quarantine) && MoveIfAbsent(child, target, kind != kPathFile))
        lists.quarantined.push_back(child + " (" + reason + ")");
      else
        lists.notHandled.push_back(child + " (" + reason + ")");
      continue;
    }
    if ((flags & kJudgeOwner) != 0) {
      std::string why;
      if (TakeOwnership(child, &why))
        lists.ownershipTaken.push_back(child + " (" + reason + ")");
      else
        lists.notHandled.push_back(child + " (" + reason + "; " + why + ")");
    }
    if (kind == kPathFolder && depth + 1 <= kMaxDepth) Quarantine(child, quarantine, depth + 1, lists);
  }
}

// Step 6: a miblocal.db that cannot be trusted is not compiled from. It is
// moved aside (a link is removed as itself), never deleted; the compile
// rebuilds the store. The note says what happened.
std::string CheckLocalStore(const DataHomeLayout& layout, bool mayCreate, bool* removedOrStuck) {
  const std::string path = layout.mibLocalStore;
  const int kind = PathKind(path);
  if (kind == kPathMissing || kind == kPathUnknown) return std::string();
  std::string finding;
  if (kind == kPathFile) {
    if (JudgePathSecurity(path, &finding) == 0) return std::string();
  } else {
    finding = "it is not a plain file";
  }
  *removedOrStuck = true;
  std::string moved;
  if (mayCreate && kind == kPathLink && RemoveFileOrEmptyFolder(path))
    return "; WARNING: " + path + " was removed (" + finding + ") -- the start-up compile rebuilds it";
  if (mayCreate && kind != kPathLink && SetAside(path, kind != kPathFile, &moved))
    return "; WARNING: " + path + " was set aside as " + moved + " (" + finding +
           ") -- the start-up compile rebuilds it";
  return "; WARNING: " + path + " could not be removed (" + finding + ")";
}

// A console run without elevation only looks: the folders must already be
// there and trusted, and nothing in them is changed.
int CheckWithoutCreating(DataHomeLayout& layout, std::vector<std::string>& notices, bool migrating,
                         const std::string& oldText) {
  const char kNone[] = " yet, and a console run without elevation creates none";
  std::string reason, aside, security;
  for (const std::string* folder : {&layout.mibFolder, &layout.mibLocalFolder}) {
    if (PathKind(*folder) == kPathMissing)
      return MibStoreStaysBeside(layout, notices, "there is no " + *folder + kNone, false, migrating, oldText);
    if (VetExistingFolder(*folder, &reason, &aside, &security, false) != 0)
      return MibStoreStaysBeside(layout, notices, reason, false, migrating, oldText);
  }
  bool stuck = false;
  const std::string storeNote = CheckLocalStore(layout, false, &stuck);
  InUseDataHome(layout);
  notices.push_back("[data] MIB store at " + layout.mibFolder +
                    " (checked only: a console run without elevation changes nothing in it)" + storeNote);
  return stuck ? 1 : 0;
}

}  // namespace

bool FindTooLongMibName(const std::string& oldFolder, size_t targetLength, std::string* path, size_t* needed,
                        size_t* limit) {
  return FindTooLong(oldFolder, std::string(), targetLength, 0, path, needed, limit);
}

void RemoveMibLinks(const std::string& folder, int depth, MibCleanupLists& lists) {
  std::vector<std::string> names;
  ListFolderNames(folder, &names);
  for (const std::string& name : names) {
    const std::string child = JoinPath(folder, name);
    const int kind = PathKind(child);
    if (kind == kPathLink) {
      if (RemoveFileOrEmptyFolder(child))
        lists.linksRemoved.push_back(child);
      else
        lists.notHandled.push_back(child);
    } else if (kind == kPathFolder && depth + 1 <= kMaxDepth) {
      RemoveMibLinks(child, depth + 1, lists);
    }
  }
}

void QuarantineUntrustedMibFiles(const std::string& folder, const std::string& quarantine, int depth,
                                 MibCleanupLists& lists) {
  Quarantine(folder, quarantine, depth, lists);
}

std::string JoinNameList(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size() && i < 10; ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  if (names.size() > 10) out += " and " + Num(names.size() - 10) + " more";
  return out;
}

std::string MibCleanupNotes(const MibCleanupLists& lists, const std::string& quarantine) {
  std::string out;
  if (!lists.linksRemoved.empty())
    out += "; WARNING: links removed (the link only, never what it pointed at): " + JoinNameList(lists.linksRemoved);
  if (!lists.quarantined.empty())
    out += "; WARNING: moved to " + quarantine +
           " and not compiled, because somebody other than root or this account could write to them: " +
           JoinNameList(lists.quarantined) +
           " -- to put one back, check it, then run as root: chown 0 <file> && chmod go-w <file>, and move it back";
  if (!lists.ownershipTaken.empty())
    out += "; ownership taken (still compiled): " + JoinNameList(lists.ownershipTaken);
  if (!lists.notHandled.empty())
    out += "; WARNING: could not be removed, moved or taken over: " + JoinNameList(lists.notHandled);
  return out;
}

int MibStoreStaysBeside(DataHomeLayout& layout, std::vector<std::string>& notices, const std::string& reason,
                        bool asError, bool migrating, const std::string& oldStoreText) {
  layout.mibFolderInUse = layout.programMibLocalFolder;
  layout.mibStoreInUse = layout.programMibLocalStore;
  layout.besideProgram = true;
  const std::string prefix = asError ? "[data] ERROR: MIB store " : "[data] MIB store ";
  if (migrating)
    notices.push_back(prefix + "NOT migrated (" + reason + "): still using " + oldStoreText +
                      "; the next start tries again");
  else
    notices.push_back(prefix + "stays beside the executable (" + reason + "): " + layout.programMibLocalFolder);
  return 1;
}

int PlaceMibStore(DataHomeLayout& layout, std::vector<std::string>& notices, bool mayCreate) {
  layout.placed = true;
  const bool oldFolder = PathKind(layout.programMibLocalFolder) == kPathFolder;
  const bool oldFile = PathKind(layout.programMibLocalStore) == kPathFile;
  const bool migrating = oldFolder || oldFile;
  std::string oldText = oldFolder ? layout.programMibLocalFolder : std::string();
  if (oldFile) oldText += (oldText.empty() ? "" : " and ") + layout.programMibLocalStore;
  if (!mayCreate) return CheckWithoutCreating(layout, notices, migrating, oldText);

  int result = 0;
  std::string reason, aside, security, note;
  const int mibs = EnsureTrustedFolder(layout.mibFolder, kAccessShared, &reason, &aside, &security, false);
  bool mibsRestrictFailed = false;
  if (mibs != -1) mibsRestrictFailed = RestrictPath(layout.mibFolder, kAccessShared, true, &note);
  if (mibs == -1) return MibStoreStaysBeside(layout, notices, reason, false, migrating, oldText);
  if (mibs == 2) {
    result = 1;
    notices.push_back("[data] WARNING: " + layout.mibFolder + " was not created by this server (" + security +
                      "): set aside as " + aside + "; nothing in it is compiled -- check its files before moving any into " +
                      layout.mibLocalFolder);
  }
  if (mibsRestrictFailed)
    return MibStoreStaysBeside(layout, notices,
                               layout.mibFolder + " could not be made " + DescribeRestriction(kAccessShared) + ": " +
                                   note + " -- to repair it, run as root: " +
                                   RepairCommandText(layout.mibFolder, kAccessShared, true) +
                                   ", then restart the service",
                               true, migrating, oldText);

  const int localKind = PathKind(layout.mibLocalFolder);
  if (localKind != kPathMissing && localKind != kPathFolder)
    return MibStoreStaysBeside(layout, notices, layout.mibLocalFolder + " is not a plain folder (links are not followed)",
                               false, migrating, oldText);
  const int vetted = VetExistingFolder(layout.mibLocalFolder, &reason, &aside, &security, false);
  if (vetted == -1) return MibStoreStaysBeside(layout, notices, reason, false, migrating, oldText);
  if (vetted == 1 && !aside.empty()) {
    result = 1;
    notices.push_back("[data] WARNING: " + layout.mibLocalFolder + " was not created by this server (" + security +
                      "): set aside as " + aside + "; nothing in it is compiled -- check its files before moving any back");
  }

  bool storeRemovedOrStuck = false;
  const std::string storeNote = CheckLocalStore(layout, true, &storeRemovedOrStuck);
  if (storeRemovedOrStuck) result = 1;

  if (vetted == 1 && migrating) {
    const std::string target = layout.mibLocalFolder + ".migrating";
    uint64_t files = 0, bytes = 0;
    int32_t links = 0;
    if (oldFolder) {
      std::string longPath;
      size_t needed = 0, limit = 0;
      if (FindTooLongMibName(layout.programMibLocalFolder, target.size(), &longPath, &needed, &limit)) {
        layout.mibFolderInUse = layout.programMibLocalFolder;
        layout.mibStoreInUse = layout.programMibLocalStore;
        layout.besideProgram = true;
        notices.push_back("[data] MIB store stays beside the executable: " + longPath + " would need a " +
                          Num(needed) + "-character name while it is copied into " + target + " (" + Num(limit) +
                          " at most), so " + oldText + (oldFolder && oldFile ? " stay" : " stays") +
                          " in use. Shorten that name (or the data-home path), then restart the service to move the store");
        return 1;
      }
      std::string failure;
      if (PathKind(target) != kPathMissing && !RemoveTree(target, 0)) {
        failure = "a leftover " + target + " could not be removed";
      } else if (!CopyTree(layout.programMibLocalFolder, target, &files, &bytes, &links, &failure, 0)) {
        (void)RemoveTree(target, 0);
      } else if (!MoveIfAbsent(target, layout.mibLocalFolder, true)) {
        failure = target + " could not be renamed to " + layout.mibLocalFolder;
        (void)RemoveTree(target, 0);
      }
      if (!failure.empty()) return MibStoreStaysBeside(layout, notices, failure, false, true, oldText);
    } else if (!CreateRestrictedFolder(layout.mibLocalFolder, kAccessShared, &reason)) {
      return MibStoreStaysBeside(layout, notices, reason, false, true, oldText);
    }
    std::string restrictNote, keepsNote;
    if (RestrictPath(layout.mibLocalFolder, kAccessShared, true, &restrictNote))
      keepsNote = "; WARNING: " + layout.mibLocalFolder + " keeps the permissions it was copied with (" + restrictNote + ")";
    std::string copied;
    if (oldFolder) {
      copied = layout.programMibLocalFolder + " (" + Num(files) + " files, " + Num(bytes) + " bytes";
      if (links > 0) copied += ", " + Num(static_cast<unsigned long long>(links)) + " links not followed";
      copied += ")";
    }
    std::string dbNote;
    if (oldFile && PathKind(layout.mibLocalStore) == kPathMissing) {
      uint64_t dbBytes = 0;
      std::string why;
      if (CopyFileVerified(layout.mibLocalStore, layout.programMibLocalStore, &dbBytes, &why) == 0)
        copied += (copied.empty() ? "" : " and ") + layout.programMibLocalStore + " (" + Num(dbBytes) + " bytes)";
      else
        dbNote = layout.programMibLocalStore + " was not copied (" + why + ") -- the start-up compile rebuilds it";
    }
    InUseDataHome(layout);
    if (!copied.empty())
      notices.push_back("[data] MIB store migrated: copied " + copied + " to " + layout.mibFolder +
                        ", verified identical. The originals are left in place: delete them once this server has "
                        "started cleanly" +
                        (dbNote.empty() ? "" : "; " + dbNote) + storeNote + keepsNote);
    else
      notices.push_back("[data] MIB store at " + layout.mibFolder + " (nothing was copied" +
                        (dbNote.empty() ? "" : ": " + dbNote) + ")" + storeNote + keepsNote);
    return result;
  }

  if (vetted == 1) {
    if (!CreateRestrictedFolder(layout.mibLocalFolder, kAccessShared, &reason))
      return MibStoreStaysBeside(layout, notices, reason, false, false, oldText);
    InUseDataHome(layout);
    notices.push_back("[data] MIB store at " + layout.mibFolder + " (new: put MIB files in " + layout.mibLocalFolder +
                      " or upload them in the console)" + storeNote);
    return result;
  }

  MibCleanupLists lists;
  const std::string quarantine = JoinPath(layout.mibFolder, "quarantine");
  RemoveMibLinks(layout.mibLocalFolder, 0, lists);
  QuarantineUntrustedMibFiles(layout.mibLocalFolder, quarantine, 0, lists);
  const std::string cleanup = MibCleanupNotes(lists, quarantine);
  std::string restrictNote;
  if (RestrictPath(layout.mibLocalFolder, kAccessShared, true, &restrictNote))
    return MibStoreStaysBeside(layout, notices,
                               layout.mibLocalFolder + " could not be made " + DescribeRestriction(kAccessShared) + ": " +
                                   restrictNote + " -- to repair it, run as root: " +
                                   RepairCommandText(layout.mibLocalFolder, kAccessShared, true) +
                                   ", then restart the service",
                               true, migrating, oldText);
  InUseDataHome(layout);
  std::string line = "[data] MIB store at " + layout.mibFolder;
  if (migrating) line += "; the old " + oldText + " no longer read: delete" + (oldFolder && oldFile ? " them" : " it");
  notices.push_back(line + storeNote + cleanup);
  if (!cleanup.empty()) result = 1;
  return result;
}

bool EnsureMibUploadFolder(const DataHomeLayout* layout, std::string* reason) {
  if (layout == nullptr) {
    AssignStringIfTarget(reason, "no MIB store is resolved");
    return true;
  }
  if (layout->besideProgram || layout->mibFolder.empty()) {
    if (PathKind(layout->mibFolderInUse) == kPathFolder) return false;
    return !EnsurePlainFolder(layout->mibFolderInUse, reason);
  }
  for (const std::string* folder : {&layout->mibFolder, &layout->mibFolderInUse}) {
    const int kind = PathKind(*folder);
    if (kind == kPathMissing) {
      if (!CreateRestrictedFolder(*folder, kAccessShared, reason)) return true;
    } else if (kind != kPathFolder) {
      AssignStringIfTarget(reason, *folder + " is not a plain folder (links are not followed)");
      return true;
    } else {
      std::string why;
      if (JudgePathSecurity(*folder, &why) != 0) {
        AssignStringIfTarget(reason, *folder + " was not created by this server (" + why +
                                         "): nothing is written into it; the next start sets it aside");
        return true;
      }
    }
    std::string note;
    if (RestrictPath(*folder, kAccessShared, true, &note)) {
      AssignStringIfTarget(reason, *folder + " could not be made " + DescribeRestriction(kAccessShared) + " (" +
                                       note + ")");
      return true;
    }
  }
  return false;
}
