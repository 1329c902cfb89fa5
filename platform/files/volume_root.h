// The volume that holds a path: the mount point under which the path lies,
// so that callers can tell whether two paths (the database file, the
// time-series folder, the log folder) share one disk. Not free space or
// device numbers.
#pragma once

#include <string>
#include <string_view>

// The mount point holding the path, as /proc/self/mountinfo lists it, after
// the path is resolved (symbolic links, "..", relative to the working
// folder; a path that does not exist yet is resolved through its nearest
// existing parent). Compared exactly by callers: Linux paths are
// case-sensitive. Empty when the path is empty or cannot be resolved, or the
// mount table cannot be read.
std::string VolumeRootOf(const std::string& path);

// The longest mount point of a mountinfo text (one mount per line, the mount
// point in the fifth field with the kernel's octal escapes) that is the
// absolute path itself or one of its parent folders; empty when none is.
std::string MountPointInMountInfo(std::string_view mountinfo, std::string_view absolutePath);
