// Owners, permission bits and POSIX ACLs of an open node: the security model
// that stands in for owners and access lists. Reads and changes go through a
// descriptor (any kind, O_PATH included), never through a path that could be
// swapped. Deciding what is trusted is the caller's (service/datahome/trust.h).
#pragma once

#include <cstdint>
#include <vector>

// One entry of a POSIX ACL as the kernel stores it.
struct nv_acl_entry_t {
  uint16_t tag = 0;   // kAclUserObj ... kAclOther
  uint16_t perm = 0;  // kAclRead | kAclWrite | kAclExecute
  uint32_t id = 0;    // uid or gid for kAclUser and kAclGroup
};

constexpr uint16_t kAclUserObj = 0x01;
constexpr uint16_t kAclUser = 0x02;
constexpr uint16_t kAclGroupObj = 0x04;
constexpr uint16_t kAclGroup = 0x08;
constexpr uint16_t kAclMask = 0x10;
constexpr uint16_t kAclOther = 0x20;
constexpr uint16_t kAclRead = 4;
constexpr uint16_t kAclWrite = 2;
constexpr uint16_t kAclExecute = 1;

// Reads the access ACL (or, with defaultAcl, the default ACL of a folder).
// No ACL, or a file system without them, gives 0 with no entries. An ACL
// that cannot be parsed gives EINVAL.
int FsReadAcl(int fd, bool defaultAcl, std::vector<nv_acl_entry_t>* entries);
// Removes both ACLs; a node without them is fine.
int FsRemoveAcls(int fd);
int FsChangeOwner(int fd, uint32_t uid);
int FsChangeMode(int fd, uint32_t mode);
uint32_t FsEffectiveUid();
