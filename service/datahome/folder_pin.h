// Folder pinning and key-file examination: closes the gap between judging a
// folder or file by name and using it. A pinned folder is held open by a
// descriptor whose identity (device and inode) callers compare with the path
// before they use what is in it; the key file is examined on a descriptor of
// its own after the key was read. The judgements themselves are trust.h's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files/nofollow_files.h"
#include "platform/files/owned_fd.h"

struct TrustedAccounts;

// A folder held open, with the identity it had when it was pinned.
struct PinnedFolder {
  int error = 0;  // errno of the last failure, 0 when none
  COwnedFd fd;
  nv_node_info_t info;

  void Close() { fd.Reset(); }
  // True when the path still names the pinned folder.
  bool StillAt(const std::string& path) const;
};

bool PinFolder(const std::string& path, PinnedFolder* pinned, std::string* message);
// 0 pinned and trusted (handle held), 1 not the folder wanted (gone, a link,
// untrusted, replaced), 2 trusted but its permissions cannot be repaired,
// 3 not pinned (cannot be opened or examined now).
int PinOwnFolder(const std::string& path, PinnedFolder* pinned, std::string* message, std::string* note);
// 0 usable, 1 not a plain 32-byte file with one name, 2 not examinable now.
int CheckKeyFileOnHandle(const std::string& keyFile, std::vector<std::string>* notices,
                         std::string* reason);
// 0 when owner and mode are as wanted afterwards, 1 with the reason.
int RepairOwnerAndModeOnHandle(const TrustedAccounts& accounts, int fd, const std::string& name,
                               std::string* reason, std::string* formerOwner);
int64_t FileNameCount(const std::string& path, int* error);

// Test seam: the pause between pin attempts (milliseconds).
using PinWaitFn = void (*)(int ms);
void FolderPinSetWait(PinWaitFn wait);
