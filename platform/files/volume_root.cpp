// Volume roots from /proc/self/mountinfo.
#include "platform/files/volume_root.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

// The fifth space-separated field of a line, with "\ooo" escapes decoded.
bool MountPointField(std::string_view line, std::string* out) {
  size_t pos = 0;
  for (int field = 0; field < 4; ++field) {
    pos = line.find(' ', pos);
    if (pos == std::string_view::npos) return false;
    ++pos;
  }
  const size_t end = line.find(' ', pos);
  const std::string_view raw = line.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
  out->clear();
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 3 < raw.size()) {
      const char a = raw[i + 1], b = raw[i + 2], c = raw[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out->push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        i += 3;
        continue;
      }
    }
    out->push_back(raw[i]);
  }
  return !out->empty() && (*out)[0] == '/';
}

bool Holds(const std::string& mountPoint, std::string_view path) {
  if (mountPoint == "/") return true;
  if (path.size() < mountPoint.size() || path.compare(0, mountPoint.size(), mountPoint) != 0) return false;
  return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

// The resolved form of the path or of its nearest existing parent.
std::string ResolvedPath(const std::string& path) {
  std::string current = path;
  if (current[0] != '/') {
    std::unique_ptr<char, void (*)(void*)> cwd(getcwd(nullptr, 0), free);
    if (!cwd) return std::string();
    current = std::string(cwd.get()) + "/" + current;
  }
  for (;;) {
    std::unique_ptr<char, void (*)(void*)> real(realpath(current.c_str(), nullptr), free);
    if (real) return real.get();
    if (errno != ENOENT && errno != ENOTDIR) return std::string();
    while (current.size() > 1 && current.back() == '/') current.pop_back();
    const size_t slash = current.rfind('/');
    if (slash == std::string::npos || current.size() <= 1) return std::string();
    current.resize(slash == 0 ? 1 : slash);
  }
}

}  // namespace

std::string MountPointInMountInfo(std::string_view mountinfo, std::string_view absolutePath) {
  std::string best, field;
  size_t start = 0;
  while (start < mountinfo.size()) {
    size_t end = mountinfo.find('\n', start);
    if (end == std::string_view::npos) end = mountinfo.size();
    if (MountPointField(mountinfo.substr(start, end - start), &field) && field.size() >= best.size() &&
        Holds(field, absolutePath))
      best = field;
    start = end + 1;
  }
  return best;
}

std::string VolumeRootOf(const std::string& path) {
  if (path.empty()) return std::string();
  const std::string resolved = ResolvedPath(path);
  if (resolved.empty()) return std::string();
  std::ifstream in("/proc/self/mountinfo", std::ios::binary);
  if (!in) return std::string();
  const std::string table((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return MountPointInMountInfo(table, resolved);
}
