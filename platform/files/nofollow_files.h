// The file API of the data home: no-follow opens, exclusive creation,
// no-replace renames, flushes of a file and of its parent folder, listings.
// Every call answers 0 or the errno of the failed system call; none of them
// follows a symbolic link in the last component of a path. Judging owners and
// modes is file_owner_mode.h's; deciding what to do is the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files/owned_fd.h"

// What lstat/fstat say about one node.
struct nv_node_info_t {
  uint64_t dev = 0;
  uint64_t ino = 0;
  uint32_t mode = 0;  // type and permission bits as in st_mode
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint64_t nlink = 0;
  int64_t size = 0;
};

bool NodeIsFolder(const nv_node_info_t& info);
bool NodeIsLink(const nv_node_info_t& info);
bool NodeIsRegular(const nv_node_info_t& info);
uint32_t NodePermissions(const nv_node_info_t& info);  // the 07777 bits
bool NodeSame(const nv_node_info_t& a, const nv_node_info_t& b);  // dev and ino

// ENOENT and ENOTDIR: nothing is there (a component may be missing or a file).
bool FsIsMissingError(int err);

int FsLstat(const char* path, nv_node_info_t* info);
// Whether this process may write the node (the system's access check with
// its effective ids): 0, else the errno (EROFS, EPERM for an immutable file,
// EACCES). Opens nothing, so a file another library holds open keeps its
// locks (closing any descriptor of a file drops the process's POSIX locks on
// it). Not a promise that a write succeeds.
int FsWriteAccess(const char* path);
int FsFstat(int fd, nv_node_info_t* info);

// Opens for reading without following a link and without blocking on a FIFO.
int FsOpenFileRead(const char* path, COwnedFd* fd);
// Creates a new file for writing; fails with EEXIST when anything is there.
int FsCreateFileNew(const char* path, uint32_t mode, COwnedFd* fd);
// The same inside an open folder: name is one component (no "/"), so the
// file lands in that folder whatever its path now leads to.
int FsCreateFileNewAt(int folderFd, const char* name, uint32_t mode, COwnedFd* fd);
// Opens a folder for listing; ELOOP for a link, ENOTDIR for anything else.
int FsOpenFolder(const char* path, COwnedFd* fd);
// Opens a reference to the node itself (O_PATH): needs no read permission
// and works on links, folders and files alike.
int FsOpenNode(const char* path, COwnedFd* fd);
// Opens a file for reading attributes only (O_PATH); ELOOP for a link.
int FsOpenNodeNoLink(const char* path, COwnedFd* fd);

int FsReadSome(int fd, void* buf, size_t n, size_t* got);
int FsWriteAll(int fd, const void* buf, size_t n);
int FsSync(int fd);
int FsSyncParentOf(const char* path);
void FsAdviseSequential(int fd);

int FsMakeFolder(const char* path, uint32_t mode);
// Renames without ever replacing what is at the target (EEXIST then).
int FsRenameNoReplace(const char* from, const char* to);
// Adds a second name; fails with EEXIST when the target exists.
int FsLink(const char* from, const char* to);
int FsUnlink(const char* path);
int FsUnlinkAt(int folderFd, const char* name);
int FsRemoveFolder(const char* path);

// Appends the entry names other than "." and ".." in listing order. Returns
// 0, or the errno; *started tells whether the folder could be opened at all.
int FsListFolder(const char* path, std::vector<std::string>* names, bool* started);
