// Ownership and permission checks and fixes (see trust.h).
#include "service/datahome/trust.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/files/file_owner_mode.h"
#include "platform/files/nofollow_files.h"
#include "service/datahome/safe_files.h"

namespace {

std::atomic<bool> g_consoleRun{false};
std::atomic<bool> g_administratorMode{false};

std::string Num(long long v) { return std::to_string(v); }

std::string ModeText(uint32_t mode) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04o", mode & 07777);
  return buf;
}

void AppendClause(std::string* text, const std::string& clause) {
  if (!text->empty()) *text += "; ";
  *text += clause;
}

bool HasExtendedEntries(const std::vector<nv_acl_entry_t>& acl) {
  for (const nv_acl_entry_t& e : acl) {
    if (e.tag == kAclUser || e.tag == kAclGroup || e.tag == kAclMask) return true;
  }
  return false;
}

// Who other than the owner may write, as the lenient judge words it.
std::string WriterProblem(const TrustedAccounts& accounts, const nv_node_info_t& info,
                          const std::vector<nv_acl_entry_t>& acl) {
  // The widest access is named first.
  const uint32_t perms = NodePermissions(info);
  if ((perms & 002) != 0) return "it lets others write to it";
  if (HasExtendedEntries(acl)) {
    uint16_t mask = kAclRead | kAclWrite | kAclExecute;
    for (const nv_acl_entry_t& e : acl) {
      if (e.tag == kAclMask) mask = e.perm;
    }
    for (const nv_acl_entry_t& e : acl) {
      if ((e.perm & mask & kAclWrite) == 0) continue;
      if (e.tag == kAclUser && !accounts.IsTrusted(e.id)) return "it lets " + OwnerText(e.id) + " write to it";
      if (e.tag == kAclGroupObj) return "it lets group " + Num(info.gid) + " write to it";
      if (e.tag == kAclGroup) return "it lets group " + Num(e.id) + " write to it";
    }
  } else if ((perms & 020) != 0) {
    return "it lets group " + Num(info.gid) + " write to it";
  }
  return std::string();
}

// Reads what the judges need from an open node.
int ReadSecurity(int fd, nv_node_info_t* info, std::vector<nv_acl_entry_t>* acl,
                 std::vector<nv_acl_entry_t>* defaultAcl) {
  int err = FsFstat(fd, info);
  if (err == 0 && NodeIsLink(*info)) return 0;  // reading through it would follow it
  if (err == 0) err = FsReadAcl(fd, false, acl);
  if (err == 0 && defaultAcl != nullptr && NodeIsFolder(*info)) err = FsReadAcl(fd, true, defaultAcl);
  return err;
}

std::string SecurityReadSentence(int err) {
  return "its owner and permissions cannot be read (error " + Num(err) + ")";
}

}  // namespace

TrustedAccounts TrustedAccounts::Current() {
  TrustedAccounts accounts;
  accounts.processUid = FsEffectiveUid();
  accounts.processIsRoot = accounts.processUid == 0;
  accounts.ownAccountTrusted = !IsAdministratorMode();
  return accounts;
}

bool TrustedAccounts::IsTrusted(uint32_t uid) const {
  return uid == 0 || (ownAccountTrusted && uid == processUid);
}

uint32_t TrustedAccounts::NewOwner() const { return ownAccountTrusted ? processUid : 0; }

std::string OwnerText(uint32_t uid) { return "uid " + Num(uid); }

std::string ShellQuote(const std::string& path) {
  std::string out = "'";
  for (char c : path) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

void SetConsoleRun(bool consoleRun) { g_consoleRun.store(consoleRun); }
bool IsConsoleRun() { return g_consoleRun.load(); }
void SetAdministratorMode(bool on) { g_administratorMode.store(on); }
bool IsAdministratorMode() { return g_administratorMode.load(); }
bool IsAdministratorsMember() { return FsEffectiveUid() == 0; }

uint32_t RestrictedMode(int kind, bool folder) {
  if (kind == kAccessShared) return folder ? 0755 : 0644;
  return folder ? 0700 : 0600;
}

std::string DescribeRestriction(int kind) {
  const TrustedAccounts accounts = TrustedAccounts::Current();
  std::string party = "root";
  if (!accounts.processIsRoot && accounts.ownAccountTrusted)
    party = "root and this server's account " + OwnerText(accounts.processUid);
  if (kind == kAccessShared) return "writable only by " + party + " and readable by others";
  return "restricted to " + party;
}

std::string RepairCommandText(const std::string& path, int kind, bool inherited) {
  const TrustedAccounts accounts = TrustedAccounts::Current();
  const std::string quoted = ShellQuote(path);
  return "chown " + Num(accounts.NewOwner()) + " " + quoted + " && chmod " +
         ModeText(RestrictedMode(kind, inherited)) + " " + quoted;
}

int JudgeOwnerAndMode(const TrustedAccounts& accounts, const nv_node_info_t& info,
                      const std::vector<nv_acl_entry_t>& acl, std::string* reason) {
  int flags = 0;
  std::string text;
  if (!accounts.IsTrusted(info.uid)) {
    flags |= kJudgeOwner;
    text = "it is owned by " + OwnerText(info.uid);
  }
  const std::string writer = WriterProblem(accounts, info, acl);
  if (!writer.empty()) {
    flags |= kJudgeAccess;
    AppendClause(&text, writer);
  }
  if (reason != nullptr) *reason = text;
  return flags;
}

int JudgeHandleSecurity(int fd, std::string* reason) {
  if (reason != nullptr) reason->clear();
  nv_node_info_t info;
  std::vector<nv_acl_entry_t> acl;
  int err = ReadSecurity(fd, &info, &acl, nullptr);
  if (err != 0) {
    AssignStringIfTarget(reason, SecurityReadSentence(err));
    return kJudgeUnreadable;
  }
  return JudgeOwnerAndMode(TrustedAccounts::Current(), info, acl, reason);
}

int JudgePathSecurity(const std::string& path, std::string* reason, int* error) {
  if (reason != nullptr) reason->clear();
  if (error != nullptr) *error = 0;
  COwnedFd fd;
  int err = FsOpenNode(path.c_str(), &fd);
  if (err != 0) {
    if (error != nullptr) *error = err;
    AssignStringIfTarget(reason, SecurityReadSentence(err));
    return kJudgeUnreadable;
  }
  return JudgeHandleSecurity(fd.Get(), reason);
}

bool FindRestrictionProblem(const TrustedAccounts& accounts, int fd, int kind,
                            std::string* problem, int* error) {
  *error = 0;
  nv_node_info_t info;
  std::vector<nv_acl_entry_t> acl, defaultAcl;
  int err = ReadSecurity(fd, &info, &acl, &defaultAcl);
  if (err != 0) {
    *error = err;
    return false;
  }
  const uint32_t wanted = RestrictedMode(kind, NodeIsFolder(info));
  if (NodeIsLink(info)) {
    *problem = "it is a link (links are not followed)";
  } else if (!accounts.IsTrusted(info.uid)) {
    *problem = "it is owned by " + OwnerText(info.uid);
  } else if (HasExtendedEntries(acl)) {
    *problem = "it carries POSIX ACL entries (access beyond its mode)";
  } else if (!defaultAcl.empty()) {
    *problem = "it carries a default POSIX ACL (passed on to what is created in it)";
  } else if (NodePermissions(info) != wanted) {
    *problem = "its mode is " + ModeText(NodePermissions(info)) + ", not " + ModeText(wanted);
  } else {
    return false;
  }
  return true;
}

bool CheckRestriction(const std::string& path, int kind, std::string* reason) {
  COwnedFd fd;
  int err = FsOpenNode(path.c_str(), &fd);
  if (FsIsMissingError(err)) {
    AssignStringIfTarget(reason, path + " does not exist");
    return true;
  }
  std::string problem;
  if (err == 0 && !FindRestrictionProblem(TrustedAccounts::Current(), fd.Get(), kind, &problem, &err) &&
      err == 0)
    return false;
  if (err != 0) {
    AssignStringIfTarget(reason, "the security of " + path + " cannot be read (error " + Num(err) + ")");
    return true;
  }
  AssignStringIfTarget(reason, path + ": " + problem);
  return true;
}

bool RestrictPath(const std::string& path, int kind, bool inherited, std::string* note) {
  if (note != nullptr) note->clear();
  std::string reason;
  if (!CheckRestriction(path, kind, &reason)) return false;
  COwnedFd fd;
  int err = FsOpenNode(path.c_str(), &fd);
  if (FsIsMissingError(err)) {
    AssignStringIfTarget(note, path + " does not exist");
    return true;
  }
  nv_node_info_t info;
  if (err == 0) err = FsFstat(fd.Get(), &info);
  if (err != 0) {
    AssignStringIfTarget(note, reason);
    return true;
  }
  if (NodeIsLink(info)) {
    AssignStringIfTarget(note, path + " is a link (links are not followed)");
    return true;
  }
  const TrustedAccounts accounts = TrustedAccounts::Current();
  std::string formerOwner;
  if (!accounts.IsTrusted(info.uid)) {
    err = FsChangeOwner(fd.Get(), accounts.NewOwner());
    if (err != 0) {
      AssignStringIfTarget(note, path + " is owned by " + OwnerText(info.uid) +
                                     " and ownership could not be taken (error " + Num(err) + ")");
      return true;
    }
    formerOwner = OwnerText(info.uid);
  }
  err = FsRemoveAcls(fd.Get());
  if (err != 0) {
    AssignStringIfTarget(note, "the POSIX ACL of " + path + " could not be removed (error " + Num(err) + ")");
    return true;
  }
  err = FsChangeMode(fd.Get(), RestrictedMode(kind, NodeIsFolder(info)));
  if (err != 0) {
    AssignStringIfTarget(note, "the mode of " + path + " could not be set (error " + Num(err) + ")");
    return true;
  }
  if (CheckRestriction(path, kind, &reason)) {
    AssignStringIfTarget(note, reason);
    return true;
  }
  if (!formerOwner.empty()) AssignStringIfTarget(note, "ownership taken from " + formerOwner);
  return false;
}

bool CreateRestrictedFolder(const std::string& path, int kind, std::string* reason) {
  const uint32_t mode = RestrictedMode(kind, true);
  // Created with at most the wanted bits (the umask can only take away), so
  // the folder never exists with weaker protection than it ends up with.
  int err = FsMakeFolder(path.c_str(), mode);
  if (err != 0) {
    AssignStringIfTarget(reason, path + " cannot be created (error " + Num(err) + ")");
    return false;
  }
  COwnedFd fd;
  nv_node_info_t info;
  err = FsOpenNode(path.c_str(), &fd);
  if (err == 0) err = FsFstat(fd.Get(), &info);
  if (err != 0 || !NodeIsFolder(info)) {
    AssignStringIfTarget(reason, path + " is not a plain folder after creating it");
    return false;
  }
  // A default ACL of the parent is passed on by mkdir; the umask may have
  // cleared wanted bits. Both are put right on the new folder itself.
  err = FsRemoveAcls(fd.Get());
  if (err == 0) err = FsChangeMode(fd.Get(), mode);
  if (err == 0 && !TrustedAccounts::Current().IsTrusted(info.uid)) err = EPERM;
  if (err != 0) {
    AssignStringIfTarget(reason, path + " cannot be created (error " + Num(err) + ")");
    return false;
  }
  return true;
}

int VetExistingFolder(const std::string& path, std::string* reason, std::string* setAsidePath,
                      std::string* securityReason, bool fromControlPanel) {
  setAsidePath->clear();
  securityReason->clear();
  const int kind = PathKind(path);
  if (kind == kPathMissing) return 1;
  if (kind != kPathFolder) {
    (void)EnsurePlainFolder(path, reason);
    if (kind == kPathUnknown) AssignStringIfTarget(reason, path + " cannot be examined");
    return -1;
  }
  const int flags = JudgePathSecurity(path, securityReason);
  if (flags == 0) return 0;
  if (flags == kJudgeUnreadable) {
    AssignStringIfTarget(reason, path + " cannot be examined by this account (" + *securityReason +
                                     "), so it is left as it is");
    return -1;
  }
  if (IsConsoleRun() || fromControlPanel) {
    AssignStringIfTarget(reason, path +
                                     (IsAdministratorMode() ? " was not created by root ("
                                                            : " was not created by this account (") +
                                     *securityReason + "); " +
                                     (fromControlPanel ? "the control panel leaves it for the service"
                                                       : "a console run leaves it for the service"));
    return -1;
  }
  if (SetAside(path, true, setAsidePath)) return 1;
  AssignStringIfTarget(reason, path + " was not created by this server (" + *securityReason +
                                   ") and could not be set aside");
  return -1;
}

int EnsureTrustedFolder(const std::string& path, int kind, std::string* reason,
                        std::string* setAsidePath, std::string* securityReason,
                        bool fromControlPanel) {
  int vetted = VetExistingFolder(path, reason, setAsidePath, securityReason, fromControlPanel);
  if (vetted != 1) return vetted;
  const bool setAside = !setAsidePath->empty();
  std::string creation;
  if (CreateRestrictedFolder(path, kind, &creation)) return setAside ? 2 : 1;
  if (PathKind(path) == kPathFolder) {
    // Another process made it meanwhile: trusted only when it passes the
    // leave-alone vetting; what was set aside before stays reported.
    std::string asideAgain, securityAgain, vetReason;
    if (VetExistingFolder(path, &vetReason, &asideAgain, &securityAgain, true) == 0)
      return setAside ? 2 : 0;
    AssignStringIfTarget(reason, creation + "; the folder created there meanwhile is not one this server can vouch for");
    return -1;
  }
  AssignStringIfTarget(reason, creation);
  return -1;
}

bool TakeOwnership(const std::string& path, std::string* reason) {
  COwnedFd fd;
  int err = FsOpenNodeNoLink(path.c_str(), &fd);
  if (err == 0) err = FsChangeOwner(fd.Get(), TrustedAccounts::Current().NewOwner());
  if (err != 0) {
    AssignStringIfTarget(reason, "ownership could not be taken (error " + Num(err) + ")");
    return false;
  }
  return true;
}
