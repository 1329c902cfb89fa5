// Safe folder and file operations (see safe_files.h). Every node is examined
// with lstat and opened without following a link; copies go through one
// exclusive temporary name, are compared, renamed without replacing and
// compared again.
#include "service/datahome/safe_files.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/files/nofollow_files.h"

namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr int kMaxDepth = 32;

int64_t SystemSeconds() { return static_cast<int64_t>(::time(nullptr)); }
UnixSecondsFn g_clock = SystemSeconds;

std::string Num(long long v) { return std::to_string(v); }

// A 64 KiB buffer that is cleared to zero bytes before it is released.
class CWipedBuffer {
 public:
  CWipedBuffer() : data_(new char[kChunk]) {}
  ~CWipedBuffer() {
    volatile char* p = data_.get();
    for (size_t i = 0; i < kChunk; ++i) p[i] = 0;
  }
  char* Get() { return data_.get(); }

 private:
  std::unique_ptr<char[]> data_;
};

// Opens a plain file for reading; refuses links, folders and special files.
int OpenPlainForRead(const std::string& path, COwnedFd* fd) {
  int err = FsOpenFileRead(path.c_str(), fd);
  if (err != 0) return err;
  nv_node_info_t info;
  err = FsFstat(fd->Get(), &info);
  if (err != 0) return err;
  if (!NodeIsRegular(info)) {
    fd->Reset();
    return NodeIsFolder(info) ? EISDIR : EINVAL;
  }
  FsAdviseSequential(fd->Get());
  return 0;
}

bool Move(const std::string& from, const std::string& to, bool noWriteThrough) {
  if (FsRenameNoReplace(from.c_str(), to.c_str()) != 0) return false;
  if (!noWriteThrough) {
    (void)FsSyncParentOf(to.c_str());
    (void)FsSyncParentOf(from.c_str());
  }
  return true;
}

bool TargetAbsent(const std::string& path) {
  nv_node_info_t info;
  return FsIsMissingError(FsLstat(path.c_str(), &info));
}

}  // namespace

void AssignStringIfTarget(std::string* target, const std::string& text) {
  if (target != nullptr && target != &text) *target = text;
}

std::string JoinPath(const std::string& base, const std::string& name) {
  if (base.empty()) return name;
  return base + "/" + name;
}

std::string TrimTrailingSeparator(const char* text) {
  if (text == nullptr) return std::string();
  std::string s(text);
  if (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  return s;
}

int PathKind(const std::string& path, int* error) {
  nv_node_info_t info;
  int err = FsLstat(path.c_str(), &info);
  if (err != 0) {
    if (FsIsMissingError(err)) return kPathMissing;
    if (error != nullptr) *error = err;
    return kPathUnknown;
  }
  if (NodeIsLink(info)) return kPathLink;
  if (NodeIsFolder(info)) return kPathFolder;
  return kPathFile;
}

int64_t FileSize64(const std::string& path, int* error) {
  nv_node_info_t info;
  int err = FsLstat(path.c_str(), &info);
  if (err != 0) {
    if (error != nullptr) *error = err;
    return -1;
  }
  return info.size;
}

bool EnsurePlainFolder(const std::string& path, std::string* reason) {
  nv_node_info_t info;
  int err = FsLstat(path.c_str(), &info);
  if (err != 0) {
    if (!FsIsMissingError(err)) {
      AssignStringIfTarget(reason, path + " cannot be examined");
      return false;
    }
    // Only the last component is made; the parent's mode bits are not copied,
    // and nobody but the owner gets write access.
    int made = FsMakeFolder(path.c_str(), 0755);
    if (made != 0 && made != EEXIST) {
      AssignStringIfTarget(reason, path + " cannot be created (error " + Num(made) + ")");
      return false;
    }
    if (PathKind(path) == kPathFolder) return true;
    AssignStringIfTarget(reason, path + " is not a plain folder after creating it");
    return false;
  }
  if (NodeIsLink(info)) {
    AssignStringIfTarget(reason, path + " is a link, not a folder (links are not followed)");
    return false;
  }
  if (NodeIsFolder(info)) return true;
  AssignStringIfTarget(reason, path + " is a file, not a folder");
  return false;
}

void DeleteFileForced(const std::string& path) {
  // Unlinking needs no write permission on the file itself, so read-only
  // files go too; a link is removed, never what it points to.
  (void)FsUnlink(path.c_str());
}

bool MoveIfAbsent(const std::string& from, const std::string& to, bool noWriteThrough) {
  if (!TargetAbsent(to)) return false;
  return Move(from, to, noWriteThrough);
}

bool CopyFileExclusive(const std::string& to, const std::string& from, uint64_t* bytes,
                       std::string* reason) {
  *bytes = 0;
  COwnedFd in;
  int err = OpenPlainForRead(from, &in);
  if (err != 0) {
    AssignStringIfTarget(reason, from + " cannot be read (error " + Num(err) + ")");
    return false;
  }
  nv_node_info_t srcInfo;
  if (FsFstat(in.Get(), &srcInfo) != 0) {
    AssignStringIfTarget(reason, "reading " + from + " failed");
    return false;
  }
  // The copy keeps the source's permission bits, minus write access for
  // anyone but its owner.
  COwnedFd out;
  err = FsCreateFileNew(to.c_str(), NodePermissions(srcInfo) & 0755, &out);
  if (err != 0) {
    AssignStringIfTarget(reason, to + " cannot be created (error " + Num(err) + ")");
    return false;
  }
  CWipedBuffer buf;
  for (;;) {
    size_t got = 0;
    if (FsReadSome(in.Get(), buf.Get(), kChunk, &got) != 0) {
      AssignStringIfTarget(reason, "reading " + from + " failed");
      return false;
    }
    if (got == 0) break;
    if (FsWriteAll(out.Get(), buf.Get(), got) != 0) {
      AssignStringIfTarget(reason, "writing " + to + " failed");
      return false;
    }
    *bytes += got;
  }
  if (FsSync(out.Get()) != 0) {
    AssignStringIfTarget(reason, "flushing " + to + " failed");
    return false;
  }
  return true;
}

bool FilesEqual(const std::string& first, const std::string& second) {
  nv_node_info_t a, b;
  if (FsLstat(first.c_str(), &a) != 0 || FsLstat(second.c_str(), &b) != 0) return false;
  if (!NodeIsRegular(a) || !NodeIsRegular(b)) return false;
  if (a.size != b.size) return false;
  COwnedFd fa, fb;
  if (OpenPlainForRead(first, &fa) != 0 || OpenPlainForRead(second, &fb) != 0) return false;
  CWipedBuffer ba, bb;
  for (;;) {
    size_t ga = 0, gb = 0;
    if (FsReadSome(fa.Get(), ba.Get(), kChunk, &ga) != 0) return false;
    if (FsReadSome(fb.Get(), bb.Get(), kChunk, &gb) != 0) return false;
    if (ga != gb) return false;
    if (ga == 0) return true;
    if (std::memcmp(ba.Get(), bb.Get(), ga) != 0) return false;
  }
}

int CopyFileVerified(const std::string& to, const std::string& from, uint64_t* bytes,
                     std::string* reason) {
  if (bytes != nullptr) *bytes = 0;
  if (!TargetAbsent(to)) {
    AssignStringIfTarget(reason, to + " already exists (never replaced)");
    return 1;
  }
  if (PathKind(from) != kPathFile) {
    AssignStringIfTarget(reason, from + " is not a plain file");
    return 1;
  }
  const std::string temp = to + ".migrating";
  if (PathKind(temp) == kPathFile) DeleteFileForced(temp);
  uint64_t copied = 0;
  if (!CopyFileExclusive(temp, from, &copied, reason)) {
    // Only what this call created is removed: a folder or link there stays.
    if (PathKind(temp) == kPathFile) DeleteFileForced(temp);
    return 1;
  }
  if (!FilesEqual(from, temp)) {
    DeleteFileForced(temp);
    AssignStringIfTarget(reason, "the copy of " + from + " did not compare equal");
    return 1;
  }
  if (!MoveIfAbsent(temp, to, false)) {
    DeleteFileForced(temp);
    AssignStringIfTarget(reason, temp + " could not be renamed to " + to);
    return 1;
  }
  if (!FilesEqual(from, to)) {
    DeleteFileForced(to);
    AssignStringIfTarget(reason, to + " did not compare equal to " + from + " after the rename");
    return 1;
  }
  if (bytes != nullptr) *bytes = copied;
  return 0;
}

bool CopyTree(const std::string& from, const std::string& to, uint64_t* files, uint64_t* bytes,
              int32_t* linksSkipped, std::string* reason, int depth) {
  if (depth > kMaxDepth) {
    AssignStringIfTarget(reason, from + " nests deeper than 32 folders");
    return false;
  }
  if (!EnsurePlainFolder(to, reason)) return false;
  std::vector<std::string> names;
  bool started = false;
  int err = FsListFolder(from.c_str(), &names, &started);
  if (!started) {
    AssignStringIfTarget(reason, from + " cannot be listed (error " + Num(err) + ")");
    return false;
  }
  for (const std::string& name : names) {
    const std::string src = JoinPath(from, name);
    const std::string dst = JoinPath(to, name);
    int kind = PathKind(src);
    if (kind == kPathLink) {
      ++*linksSkipped;
    } else if (kind == kPathFolder) {
      if (!CopyTree(src, dst, files, bytes, linksSkipped, reason, depth + 1)) return false;
    } else {
      uint64_t n = 0;
      if (CopyFileVerified(dst, src, &n, reason) != 0) return false;
      ++*files;
      *bytes += n;
    }
  }
  if (err != 0) {
    AssignStringIfTarget(reason, "listing " + from + " stopped early (error " + Num(err) + ")");
    return false;
  }
  return true;
}

bool RemoveTree(const std::string& path, int depth) {
  std::vector<std::string> names;
  bool started = false;
  (void)FsListFolder(path.c_str(), &names, &started);
  for (const std::string& name : names) {
    const std::string child = JoinPath(path, name);
    int kind = PathKind(child);
    if (kind == kPathFolder) {
      if (depth + 1 <= kMaxDepth) (void)RemoveTree(child, depth + 1);
    } else {
      DeleteFileForced(child);  // a link goes as itself
    }
  }
  (void)FsRemoveFolder(path.c_str());
  return PathKind(path) == kPathMissing;
}

void ListFolderNames(const std::string& folder, std::vector<std::string>* names) {
  bool started = false;
  (void)FsListFolder(folder.c_str(), names, &started);
}

bool RemoveFileOrEmptyFolder(const std::string& path) {
  nv_node_info_t info;
  if (FsLstat(path.c_str(), &info) != 0) return false;
  if (NodeIsFolder(info)) return FsRemoveFolder(path.c_str()) == 0;
  return FsUnlink(path.c_str()) == 0;
}

bool SetAside(const std::string& path, bool noWriteThrough, std::string* newPath) {
  return SetAsideAs(path, path + ".untrusted-" + Num(SafeFilesNow()), noWriteThrough, newPath);
}

bool SetAsideAs(const std::string& path, const std::string& base, bool noWriteThrough,
                std::string* newPath) {
  for (int i = 0; i < 10; ++i) {
    const std::string name = i == 0 ? base : base + "-" + Num(i);
    if (!TargetAbsent(name)) continue;
    if (Move(path, name, noWriteThrough)) {
      AssignStringIfTarget(newPath, name);
      return true;
    }
    if (TargetAbsent(name)) return false;  // the move itself is failing
  }
  return false;
}

void SafeFilesSetClock(UnixSecondsFn clock) { g_clock = clock != nullptr ? clock : SystemSeconds; }
int64_t SafeFilesNow() { return g_clock(); }
