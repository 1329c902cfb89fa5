// Module file discovery and reading over the no-follow file API.
#include "mibs/parse/mib_files.h"

#include "platform/files/nofollow_files.h"

namespace {

constexpr int kMaxMibFolderDepth = 32;

std::string Join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Lists folder's entries with their kinds; links and special files are
// reported as neither.
void Entries(const std::string& folder, std::vector<std::string>* files, std::vector<std::string>* folders) {
  std::vector<std::string> names;
  bool started = false;
  FsListFolder(folder.c_str(), &names, &started);
  for (const std::string& name : names) {
    const std::string path = Join(folder, name);
    nv_node_info_t info;
    if (FsLstat(path.c_str(), &info) != 0) continue;
    if (NodeIsRegular(info)) files->push_back(path);
    else if (folders && NodeIsFolder(info)) folders->push_back(path);
  }
}

}  // namespace

void FindMibFiles(const std::string& folder, std::vector<std::string>* paths, int depth) {
  if (!paths) return;
  std::vector<std::string> files, folders;
  Entries(folder, &files, &folders);
  paths->insert(paths->end(), files.begin(), files.end());
  if (depth + 1 > kMaxMibFolderDepth) return;
  for (const std::string& sub : folders) FindMibFiles(sub, paths, depth + 1);
}

void ListFolderFiles(const std::string& folder, std::vector<std::string>* paths) {
  if (paths) Entries(folder, paths, nullptr);
}

bool ReadMibFile(const std::string& path, std::string* text) {
  COwnedFd fd;
  if (FsOpenFileRead(path.c_str(), &fd) != 0) return false;
  nv_node_info_t info;
  if (FsFstat(fd.Get(), &info) != 0 || !NodeIsRegular(info)) return false;
  std::string out;
  if (info.size > 0) out.reserve(static_cast<size_t>(info.size));
  char buf[65536];
  for (;;) {
    size_t got = 0;
    if (FsReadSome(fd.Get(), buf, sizeof buf, &got) != 0) return false;
    if (got == 0) break;
    out.append(buf, got);
  }
  if (text) *text = std::move(out);
  return true;
}
