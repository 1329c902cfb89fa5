// Credential key preparation (see credential_key_file.h). A chain of checks:
// layout, key folder (kind, trust, pin, mode), key file (kind, size, name
// count), load, examination on a descriptor. Each outcome is one notice.
#include "service/datahome/credential_key_file.h"

#include <cerrno>
#include <mutex>

#include "service/datahome/credential_key_file_store.h"
#include "service/config/sealed_value.h"
#include "service/config/sealed_value_key.h"
#include "service/datahome/folder_pin.h"
#include "service/datahome/safe_files.h"
#include "service/datahome/trust.h"

namespace {

const char kNoKeyPrefix[] = "[data] ERROR: no credential key: ";
const char kNoKeyTail[] =
    " -- the credentials and norvand.cnf's database password can be neither read nor stored until this is repaired";
const char kEmptyValues[] = "values sealed under the old key now open as EMPTY and must be re-entered";

std::string Num(long long v) { return std::to_string(v); }

// Serialises the on-demand calls and guards the generation of the key they
// loaded (0: none; a start-up key is never marked).
std::mutex g_ensureMutex;
uint32_t g_onDemandGeneration = 0;

bool IsOnDemandKey() { return g_onDemandGeneration != 0 && g_onDemandGeneration == CredentialKeyGeneration(); }

std::string NothingSetAside(bool setAside) {
  return setAside ? "nothing more is set aside" : "nothing is set aside";
}

// The legacy copy: -1 when its conditions do not hold (go on as for a
// missing key file), otherwise the preparation's result.
int MigrateLegacyKey(DataHomeLayout& layout, NoticeLines& notices,
                     int setAside, bool startUp) {
  const std::string legacyFolder = JoinPath(layout.dataHome, "secret");
  const std::string legacyFile = JoinPath(legacyFolder, "norvane_secret.key");
  if (PathKind(legacyFolder) != kPathFolder) return -1;
  PinnedFolder pin;
  if (!PinFolder(legacyFolder, &pin, nullptr)) return -1;
  if (JudgeHandleSecurity(pin.fd.Get(), nullptr) != 0) return -1;
  if (PathKind(legacyFile) != kPathFile || FileSize64(legacyFile) != 32) return -1;
  if (CheckRestriction(legacyFolder, kAccessPrivate) || !pin.StillAt(legacyFolder)) return -1;
  const std::string keyFile = layout.keyFile;
  uint64_t bytes = 0;
  std::string reason;
  if (CopyFileVerified(keyFile, legacyFile, &bytes, &reason) == 0) {
    notices.push_back("[data] credential key migrated (legacy layout): copied " + legacyFile + " to " + keyFile +
                      " (" + Num(static_cast<long long>(bytes)) +
                      " bytes, verified identical). The original is left in place: delete " + legacyFolder +
                      " once this server has started cleanly");
    return LoadCredentialKey(layout, notices, setAside, true, startUp);
  }
  if (PathKind(keyFile) == kPathFile) return LoadCredentialKey(layout, notices, setAside, true, startUp);
  return ReportNoCredentialKey(layout, notices,
                               "the legacy key " + legacyFile + " could not be copied to " + keyFile + " (" +
                                   reason + "); the next start tries again");
}

// Steps on the pinned key folder; 0 to go on with the key file.
int PrepareKeyFolder(DataHomeLayout& layout, NoticeLines& notices, bool startUp, bool mayAside,
                     bool& setAside, PinnedFolder& pin) {
  const std::string folder = layout.dataFolder;
  int err = 0;
  int kind = PathKind(folder, &err);
  if (kind == kPathUnknown) return ReportKeyExamFailure(layout, notices, folder, "its attributes", err, false);
  if ((kind == kPathFile || kind == kPathLink) && mayAside) {
    const std::string kindText =
        kind == kPathFile ? "a file, not a folder" : "a link, not a folder (links are not followed)";
    std::string newPath;
    if (!SetAside(folder, true, &newPath))
      return ReportNoCredentialKey(layout, notices,
                                   folder + " is " + kindText +
                                       " and could not be set aside -- rename it away (as root), then restart the service");
    setAside = true;
    notices.push_back("[data] WARNING: " + folder + " was " + kindText + ": set aside as " + newPath +
                      "; nothing it points to is used, and a new key is created in a fresh folder, so " +
                      kEmptyValues);
  }

  std::string reason, asidePath, security;
  int trusted = EnsureTrustedFolder(folder, kAccessPrivate, &reason, &asidePath, &security, !startUp);
  if (trusted == 2) {
    setAside = true;
    notices.push_back("[data] WARNING: " + folder + " was not created by this server (" + security +
                      "): set aside as " + asidePath +
                      "; nothing in it is used or re-permissioned, and a new key is created in a fresh folder, so " +
                      kEmptyValues);
  } else if (trusted < 0) {
    if (startUp && PathKind(folder) == kPathFolder) {
      int code = 0;
      (void)JudgePathSecurity(folder, nullptr, &code);
      if (code == EACCES) {
        reason += " -- if it is not this server's key folder, rename it away (as root) and restart the service: "
                  "a fresh folder and a new key are made, and nothing in the renamed one is used";
      } else if (code != 0) {
        return ReportKeyExamFailure(layout, notices, folder, "its owner and permissions", code, setAside);
      }
    }
    return ReportNoCredentialKey(layout, notices, reason);
  }

  std::string message, note;
  int pinned = PinOwnFolder(folder, &pin, &message, &note);
  if (pinned == 3) {
    const std::string cause =
        pin.error == EBUSY
            ? "another program holds it open or locked (a backup, an antivirus scan, an administrator's tool)"
            : "it could not be opened or examined just now (the error number says why; a volume that is not "
              "ready yet is one cause)";
    return ReportNoCredentialKey(layout, notices,
                                 folder + " could not be pinned (" + message + "): " + cause +
                                     " -- nothing is set aside and no key is loaded or created in this run; the "
                                     "next start tries again");
  }
  if (pinned == 2)
    return ReportNoCredentialKey(layout, notices,
                                 folder + " could not be " + DescribeRestriction(kAccessPrivate) + " (" + message +
                                     ") -- to repair it, run as root: " +
                                     RepairCommandText(folder, kAccessPrivate, true) + ", then restart the service");
  if (pinned == 1) {
    pin.Close();
    std::string text = folder + " was replaced while it was being prepared (" + message +
                       "): nothing in it is used or re-permissioned";
    std::string newPath;
    if (!mayAside)
      text += "; the service's next start sets it aside";
    else if (SetAside(folder, true, &newPath))
      text += "; set aside as " + newPath + " -- the next start creates a fresh folder and a new key, so " +
              kEmptyValues;
    else
      text += ", and it could not be set aside -- rename it away (as root), then restart the service";
    return ReportNoCredentialKey(layout, notices, text);
  }
  if (startUp && !note.empty()) notices.push_back("[data] " + note);

  std::string restrictNote;
  if (RestrictPath(folder, kAccessPrivate, true, &restrictNote))
    return ReportNoCredentialKey(layout, notices,
                                 folder + " could not be " + DescribeRestriction(kAccessPrivate) + " (" +
                                     restrictNote + ") -- to repair it, run as root: " +
                                     RepairCommandText(folder, kAccessPrivate, true) + ", then restart the service");
  if (!restrictNote.empty())
    return ReportNoCredentialKey(layout, notices,
                                 folder + " was not owned by root or this account (" + restrictNote +
                                     "): nothing in it is used; the next start tries again");

  std::string changed;
  nv_node_info_t now;
  if (FsFstat(pin.fd.Get(), &now) != 0 || !NodeIsFolder(now) || !pin.StillAt(folder))
    changed = folder + " is not a plain folder (links are not followed)";
  else
    (void)CheckRestriction(folder, kAccessPrivate, &changed);
  if (!changed.empty())
    return ReportNoCredentialKey(layout, notices,
                                 folder + " changed while it was being prepared (" + changed +
                                     "); the next start tries again");
  return 0;
}

}  // namespace

int ReportNoCredentialKey(DataHomeLayout& layout, NoticeLines& notices, const std::string& text) {
  std::string line = kNoKeyPrefix + text + kNoKeyTail;
  if (!layout.keyFile.empty()) line += " (" + layout.keyFile + ")";
  notices.push_back(line);
  layout.keyFile.clear();
  return 1;
}

int ReportKeyExamFailure(DataHomeLayout& layout, NoticeLines& notices, const std::string& path,
                         const std::string& what, int error, bool setAside) {
  const std::string clause =
      what == "its name count read as 0" ? what : what + " could not be read (error " + Num(error) + ")";
  return ReportNoCredentialKey(
      layout, notices,
      path + " could not be examined (" + clause + "): " + NothingSetAside(setAside) +
          " and no key is loaded or created in this run; the next start tries again -- if this repeats at every "
          "start, check the volume and restore dat.bin from its backup");
}

int LoadCredentialKey(DataHomeLayout& layout, NoticeLines& notices, int setAside, bool mayCreate,
                      bool startUp) {
  const std::string keyFile = layout.keyFile;
  const bool existed = PathKind(keyFile) != kPathMissing;
  if (!CredentialKeyLoad(keyFile, mayCreate)) {
    if (!mayCreate && !existed) {
      if (startUp)
        notices.push_back("[data] ERROR: no credential key: there is no " + keyFile +
                          " yet, and a console run without elevation creates none -- the credentials and "
                          "norvand.cnf's database password can be neither read nor stored in this run");
    } else {
      notices.push_back("[data] ERROR: the credential key could not be read or created at " + keyFile +
                        " -- the credentials and norvand.cnf's database password can be neither read nor stored "
                        "until it can");
    }
    return 1;
  }
  std::string reason;
  int checked = CheckKeyFileOnHandle(keyFile, &notices, &reason);
  if (checked == 0) return setAside;
  CredentialKeyWipe();
  if (checked == 2)
    return ReportNoCredentialKey(
        layout, notices,
        keyFile + " could not be examined after it was read (" + reason + "): the key read from it is not used -- " +
            NothingSetAside(setAside != 0) + " and no key is loaded " +
            (existed ? "or created in this run" : "in this run (the key file just created stays)") +
            "; the next start tries again");
  return ReportNoCredentialKey(layout, notices,
                               keyFile + " changed after it was checked (" + reason +
                                   "): the key read from it is not used; the service's next start sets it aside");
}

void ReportLegacyKey(const DataHomeLayout& layout, NoticeLines& notices) {
  const std::string legacyFolder = JoinPath(layout.dataHome, "secret");
  const std::string legacyFile = JoinPath(legacyFolder, "norvane_secret.key");
  if (PathKind(legacyFile) == kPathMissing) return;
  std::string legacy;
  const bool same = CredentialKeyFileRead(legacyFile, &legacy) == 1 && CredentialKeyMatches(legacy);
  WipeString(&legacy);
  if (same)
    notices.push_back("[data] the legacy key " + legacyFile + " is still in place (" + layout.keyFile +
                      " holds the same key, copied from it): delete " + legacyFolder +
                      " once this server has started cleanly");
  else
    notices.push_back("[data] the legacy key " + legacyFile + " is still in place and is NOT the key in use (" +
                      layout.keyFile + "): it is not used; delete " + legacyFolder +
                      " once nothing sealed under it is needed");
}

namespace {

// The key-file steps, with the key folder pinned and prepared.
int PrepareKeyFile(DataHomeLayout& layout, NoticeLines& notices, bool startUp, bool mayCreate, bool mayAside,
                   bool setAside) {
  const std::string keyFile = layout.keyFile;
  int err = 0;
  const int kind = PathKind(keyFile, &err);
  if (kind == kPathUnknown) return ReportKeyExamFailure(layout, notices, keyFile, "its attributes", err, setAside);
  std::string finding;
  if (kind == kPathMissing) {
    if (mayCreate) {
      int migrated = MigrateLegacyKey(layout, notices, setAside, startUp);
      if (migrated >= 0) return migrated;
      if (startUp) notices.push_back("[data] credential key: none yet -- a new key is created at " + keyFile);
    }
    return LoadCredentialKey(layout, notices, setAside, mayCreate, startUp);
  }
  if (kind != kPathFile) {
    finding = "not a plain file (links are not followed)";
  } else {
    const int64_t size = FileSize64(keyFile, &err);
    if (size < 0) return ReportKeyExamFailure(layout, notices, keyFile, "its size", err, setAside);
    if (size != 32) {
      finding = Num(size) + " bytes, not a 32-byte key";
    } else {
      const int64_t names = FileNameCount(keyFile, &err);
      if (names < 0) return ReportKeyExamFailure(layout, notices, keyFile, "its name count", err, setAside);
      if (names == 0) return ReportKeyExamFailure(layout, notices, keyFile, "its name count read as 0", 0, setAside);
      if (names > 1) {
        finding = "a hard link with " + Num(names) +
                  " names, not a plain copy of the key (its permissions are also the other names', which this "
                  "server does not restrict; copy a key into place, never link it)";
      } else {
        if (startUp) notices.push_back("[data] credential key at " + keyFile);
        const uint32_t before = CredentialKeyGeneration();
        int loaded = LoadCredentialKey(layout, notices, setAside, mayCreate, startUp);
        if (startUp && CredentialKeyGeneration() != before && CredentialKeyLoaded()) ReportLegacyKey(layout, notices);
        return loaded;
      }
    }
  }
  if (mayAside) {
    std::string newPath;
    if (!SetAside(keyFile, kind != kPathFile, &newPath))
      return ReportNoCredentialKey(layout, notices, keyFile + " is " + finding + " and could not be set aside");
    notices.push_back("[data] WARNING: credential key " + keyFile + " was " + finding + ": set aside as " + newPath +
                      "; a new key is created at " + keyFile + ", so " + kEmptyValues);
    return LoadCredentialKey(layout, notices, 1, mayCreate, startUp);
  }
  return ReportNoCredentialKey(layout, notices,
                               keyFile + " is " + finding +
                                   (startUp ? "; a console run leaves it for the service"
                                            : "; the control panel leaves it for the service"));
}

}  // namespace

int PrepareCredentialKey(DataHomeLayout& layout, NoticeLines& notices, bool startUp, bool mayCreate) {
  if (!layout.valid || layout.keyFile.empty() || layout.dataFolder.empty()) {
    layout.keyFile.clear();
    notices.push_back(std::string(kNoKeyPrefix) +
                      (layout.dataHome.empty() ? "the data home is not resolved"
                                               : "the data home " + layout.dataHome + " is too long for it"));
    return 1;
  }
  const std::string folder = layout.dataFolder;
  if (!mayCreate && PathKind(folder) == kPathMissing) {
    if (!startUp) {
      layout.keyFile.clear();
      return 0;
    }
    return ReportNoCredentialKey(layout, notices,
                                 "there is no " + folder + " yet, and a console run without elevation creates none");
  }
  const bool mayAside = startUp && !IsConsoleRun();
  bool setAside = false;
  PinnedFolder pin;  // held until the preparation ends
  if (int folderResult = PrepareKeyFolder(layout, notices, startUp, mayAside, setAside, pin); folderResult != 0)
    return folderResult;

  const uint32_t before = CredentialKeyGeneration();
  const int result = PrepareKeyFile(layout, notices, startUp, mayCreate, mayAside, setAside);
  // The key was read by name: it counts only when the name still leads to
  // the folder that was pinned and judged.
  if (CredentialKeyGeneration() != before && CredentialKeyLoaded() && !pin.StillAt(folder)) {
    CredentialKeyWipe();
    return ReportNoCredentialKey(layout, notices,
                                 folder + " changed while it was being prepared (it is another folder than the one "
                                          "pinned): the key read from it is not used; the next start tries again");
  }
  return result;
}

int EnsureCredentialKeyFromFile(const std::function<DataHomeLayout()>& resolve, bool mayCreate,
                                std::string* reason) {
  std::lock_guard<std::mutex> lock(g_ensureMutex);
  if (reason != nullptr) reason->clear();
  if (CredentialKeyLoaded() && !IsOnDemandKey()) return 0;
  const bool hadKey = CredentialKeyLoaded();
  DataHomeLayout layout = resolve();
  SetAdministratorMode(IsAdministratorsMember());
  const uint32_t before = CredentialKeyGeneration();
  NoticeLines lines;
  (void)PrepareCredentialKey(layout, lines, false, mayCreate);
  const bool success = CredentialKeyGeneration() != before && CredentialKeyLoaded();
  if (success) {
    g_onDemandGeneration = CredentialKeyGeneration();
  } else if (hadKey && CredentialKeyLoaded()) {
    CredentialKeyWipe();
  }
  SetAdministratorMode(false);
  if (success) return 0;
  std::string text;
  if (!lines.empty()) {
    text = lines.back();
  } else {
    text = "no credential key exists yet";
    if (!layout.keyFile.empty()) text += " at " + layout.keyFile;
  }
  for (const std::string& prefix : {std::string(kNoKeyPrefix), std::string("[data] ERROR: ")}) {
    if (text.compare(0, prefix.size(), prefix) == 0) {
      text.erase(0, prefix.size());
      break;
    }
  }
  const size_t cut = text.find(" -- the credentials and norvand.cnf's database password");
  if (cut != std::string::npos) text.erase(cut);
  AssignStringIfTarget(reason, text);
  return 1;
}

bool OnDemandKeyFromFileCurrent() {
  std::lock_guard<std::mutex> lock(g_ensureMutex);
  return IsOnDemandKey() && CredentialKeyLoaded();
}

void InstallCredentialKeyFileProvider() {
  CredentialKeyInstallProvider(
      [](bool mayCreate, std::string* reason) {
        return EnsureCredentialKeyFromFile(
            [] {
              DataHomeLayout layout;
              layout.Resolve();
              return layout;
            },
            mayCreate, reason);
      },
      [] { return OnDemandKeyFromFileCurrent(); });
}
