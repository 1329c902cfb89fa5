// Private creation and tightening of a SQLite database and its companions.
#include "storage/dialects/sqlite_private_file.h"

#include <cstdio>
#include <cstring>

#include "platform/files/file_owner_mode.h"
#include "platform/files/nofollow_files.h"

namespace {

std::string Octal(uint32_t mode) {
  char text[8];
  snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

}  // namespace

int SqliteFilePrivate(const char* path, std::string* note) {
  if (!path || !*path || strcmp(path, ":memory:") == 0 || strncmp(path, "file:", 5) == 0) return 0;
  {
    COwnedFd fd;
    // The umask may take bits away from 0600; the mode is set after.
    if (FsCreateFileNew(path, 0600, &fd) == 0) FsChangeMode(fd.Get(), 0600);
  }
  std::string tightened;
  std::string failed;
  const std::string base = path;
  for (const std::string& name : {base, base + "-wal", base + "-shm"}) {
    COwnedFd fd;
    nv_node_info_t info;
    if (FsOpenNodeNoLink(name.c_str(), &fd) != 0 || FsFstat(fd.Get(), &info) != 0 || !NodeIsRegular(info)) continue;
    const uint32_t mode = NodePermissions(info);
    if ((mode & 077) == 0) continue;
    const int err = FsChangeMode(fd.Get(), mode & 07700);
    std::string& list = err == 0 ? tightened : failed;
    if (!list.empty()) list += ", ";
    list += name + " (mode " + Octal(mode) + (err == 0 ? "" : std::string(": ") + strerror(err)) + ")";
  }
  if (!failed.empty()) {
    if (note)
      *note = "[data] WARNING: the database files " + failed +
              " are readable by other accounts and could not be made private";
    return -1;
  }
  if (tightened.empty()) return 0;
  if (note)
    *note = "[data] the database files " + tightened +
            " were readable by other accounts: only the service account can read them now";
  return 1;
}
