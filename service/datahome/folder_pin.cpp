// Folder pinning and key-file examination (see folder_pin.h).
#include "service/datahome/folder_pin.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/files/file_owner_mode.h"
#include "service/datahome/safe_files.h"
#include "service/datahome/trust.h"

namespace {

constexpr int kPinAttempts = 5;
constexpr int kPinWaitMs = 200;

void SleepWait(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
PinWaitFn g_wait = SleepWait;

std::string Num(long long v) { return std::to_string(v); }

bool NotThere(int err) { return err == 0 || FsIsMissingError(err); }

// A failure on a descriptor that is already open is never "missing" or
// "forbidden" to the caller: those numbers become EIO.
int HandleError(int err) {
  if (NotThere(err) || err == EACCES) return EIO;
  return err;
}

bool PlainFolder(const nv_node_info_t& info) { return NodeIsFolder(info) && !NodeIsLink(info); }

}  // namespace

bool PinnedFolder::StillAt(const std::string& path) const {
  nv_node_info_t now;
  return fd.Valid() && FsLstat(path.c_str(), &now) == 0 && PlainFolder(now) && NodeSame(now, info);
}

void FolderPinSetWait(PinWaitFn wait) { g_wait = wait != nullptr ? wait : SleepWait; }

bool PinFolder(const std::string& path, PinnedFolder* pinned, std::string* message) {
  pinned->Close();
  pinned->error = 0;
  int err = 0;
  int attempts = 0;
  while (attempts < kPinAttempts) {
    if (attempts > 0) g_wait(kPinWaitMs);
    ++attempts;
    err = FsOpenFolder(path.c_str(), &pinned->fd);
    if (err == 0 || NotThere(err) || err == EACCES || err == ELOOP) break;
  }
  nv_node_info_t there;
  if ((err == ELOOP || err == ENOTDIR) && FsLstat(path.c_str(), &there) == 0 && !NodeIsFolder(there)) {
    // A link or a file stands at the path itself.
    AssignStringIfTarget(message, path + " is not a plain folder (links are not followed)");
    return false;
  }
  if (err != 0) {
    pinned->error = err;
    std::string text = path + " cannot be held open (error " + Num(err);
    if (attempts > 1) text += ", " + Num(attempts) + " tries";
    AssignStringIfTarget(message, text + ")");
    return false;
  }
  err = FsFstat(pinned->fd.Get(), &pinned->info);
  if (err != 0) {
    pinned->Close();
    pinned->error = HandleError(err);
    AssignStringIfTarget(message, path + " could not be examined on its handle (error " + Num(err) + ")");
    return false;
  }
  if (PlainFolder(pinned->info)) return true;
  pinned->Close();
  AssignStringIfTarget(message, path + " is not a plain folder (links are not followed)");
  return false;
}

int PinOwnFolder(const std::string& path, PinnedFolder* pinned, std::string* message, std::string* note) {
  std::string msg;
  if (note != nullptr) note->clear();
  auto done = [&](int result) {
    AssignStringIfTarget(message, msg);
    return result;
  };
  if (PinFolder(path, pinned, &msg)) {
    int flags = JudgeHandleSecurity(pinned->fd.Get(), &msg);
    if (flags == 0) return done(0);
    if (flags == kJudgeUnreadable) {
      pinned->Close();
      pinned->error = EIO;
      return done(3);
    }
    return done(1);
  }
  if (NotThere(pinned->error)) return done(1);
  if (pinned->error != EACCES) return done(3);

  // This account may not list the folder. A reference to the node itself
  // needs no permission on it; through it the folder is judged and, when it
  // is this server's, its mode is rewritten.
  const std::string pinMessage = msg;
  COwnedFd repair;
  int err = FsOpenNode(path.c_str(), &repair);
  if (err != 0) {
    pinned->error = err;
    msg = pinMessage + ", and its owner and permissions cannot be read either (error " + Num(err) + ")";
    return done(err == EACCES || NotThere(err) ? 1 : 3);
  }
  nv_node_info_t info;
  err = FsFstat(repair.Get(), &info);
  if (err != 0) {
    pinned->error = HandleError(err);
    msg = pinMessage + ", and it could not be examined on its handle either (error " + Num(err) + ")";
    return done(3);
  }
  if (!PlainFolder(info)) {
    msg = path + " is not a plain folder (links are not followed)";
    return done(1);
  }
  int flags = JudgeHandleSecurity(repair.Get(), &msg);
  if (flags == kJudgeUnreadable) {
    pinned->error = EIO;
    return done(3);
  }
  if (flags != 0) return done(1);
  const TrustedAccounts accounts = TrustedAccounts::Current();
  if (!accounts.processIsRoot && info.uid != accounts.processUid) {
    msg = pinMessage + "; its owner may not re-permission it either";
    return done(2);
  }
  err = FsRemoveAcls(repair.Get());
  if (err == 0) err = FsChangeMode(repair.Get(), RestrictedMode(kAccessPrivate, true));
  if (err != 0) {
    msg = pinMessage + "; its permissions could not be rewritten either (error " + Num(err) + ")";
    return done(2);
  }
  if (!PinFolder(path, pinned, &msg)) {
    if (pinned->error == EACCES || NotThere(pinned->error)) return done(1);
    return done(3);
  }
  if (!NodeSame(pinned->info, info)) {
    pinned->Close();
    msg = path + " is another folder than the one whose permissions were just repaired";
    return done(1);
  }
  flags = JudgeHandleSecurity(pinned->fd.Get(), &msg);
  if (flags == kJudgeUnreadable) {
    pinned->Close();
    pinned->error = EIO;
    return done(3);
  }
  if (flags != 0) {
    pinned->Close();
    return done(1);
  }
  AssignStringIfTarget(note, path + " is this server's folder but did not let this account list it (" +
                                 pinMessage + "): its mode was rewritten (" +
                                 DescribeRestriction(kAccessPrivate) + ") through the handle it was examined on");
  msg.clear();
  return done(0);
}

int RepairOwnerAndModeOnHandle(const TrustedAccounts& accounts, int fd, const std::string& name,
                               std::string* reason, std::string* formerOwner) {
  std::string problem;
  int err = 0;
  if (!FindRestrictionProblem(accounts, fd, kAccessPrivate, &problem, &err)) {
    if (err == 0) return 0;
    AssignStringIfTarget(reason, "its owner and permissions cannot be read (error " + Num(err) + ")");
    return 1;
  }
  nv_node_info_t info;
  err = FsFstat(fd, &info);
  if (err != 0) {
    AssignStringIfTarget(reason, "its owner and permissions cannot be read (error " + Num(err) + ")");
    return 1;
  }
  if (!accounts.IsTrusted(info.uid)) {
    err = FsChangeOwner(fd, accounts.NewOwner());
    if (err != 0) {
      AssignStringIfTarget(reason, name + " is owned by " + OwnerText(info.uid) +
                                       " and ownership could not be taken (error " + Num(err) + ")");
      return 1;
    }
    AssignStringIfTarget(formerOwner, OwnerText(info.uid));
  }
  err = FsRemoveAcls(fd);
  if (err != 0) {
    AssignStringIfTarget(reason, "the POSIX ACL of " + name + " could not be removed (error " + Num(err) + ")");
    return 1;
  }
  err = FsChangeMode(fd, RestrictedMode(kAccessPrivate, false));
  if (err != 0) {
    AssignStringIfTarget(reason, "the mode of " + name + " could not be set (error " + Num(err) + ")");
    return 1;
  }
  problem.clear();
  if (FindRestrictionProblem(accounts, fd, kAccessPrivate, &problem, &err)) {
    AssignStringIfTarget(reason, problem);
    return 1;
  }
  if (err != 0) {
    AssignStringIfTarget(reason, "its owner and permissions cannot be read back (error " + Num(err) + ")");
    return 1;
  }
  return 0;
}

int CheckKeyFileOnHandle(const std::string& keyFile, std::vector<std::string>* notices,
                         std::string* reason) {
  const TrustedAccounts accounts = TrustedAccounts::Current();
  COwnedFd fd;
  int err = FsOpenNode(keyFile.c_str(), &fd);
  if (err != 0) {
    AssignStringIfTarget(reason, "it could not be opened (error " + Num(err) + ")");
    return 2;
  }
  nv_node_info_t info;
  err = FsFstat(fd.Get(), &info);
  if (err != 0) {
    AssignStringIfTarget(reason, "its details could not be read on its handle (error " + Num(HandleError(err)) + ")");
    return 2;
  }
  if (!NodeIsRegular(info) || info.size != 32 || info.nlink != 1) {
    AssignStringIfTarget(reason, "it is not a plain 32-byte file with one name (links are not followed)");
    return 1;
  }
  std::string repairReason, formerOwner;
  if (RepairOwnerAndModeOnHandle(accounts, fd.Get(), keyFile, &repairReason, &formerOwner) != 0) {
    notices->push_back("[data] WARNING: the key file " + keyFile + " could not be " +
                       DescribeRestriction(kAccessPrivate) + " (" + repairReason +
                       ") -- to repair it, run as root: " + RepairCommandText(keyFile, kAccessPrivate, false) +
                       ", then restart the service");
  } else if (!formerOwner.empty()) {
    notices->push_back("[data] the key file " + keyFile +
                       " was not owned by root or this service's account (ownership taken from " +
                       formerOwner + "); it is now");
  }
  return 0;
}

int64_t FileNameCount(const std::string& path, int* error) {
  COwnedFd fd;
  int err = FsOpenNode(path.c_str(), &fd);
  if (err != 0) {
    if (error != nullptr) *error = err;
    return -1;
  }
  nv_node_info_t info;
  err = FsFstat(fd.Get(), &info);
  if (err != 0) {
    if (error != nullptr) *error = HandleError(err);
    return -1;
  }
  return static_cast<int64_t>(info.nlink);
}
