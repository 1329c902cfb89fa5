// The bytes of every regular file below a folder, walked without following
// symbolic links or crossing into another file system: the stand-in for the
// folder walk with FindFirstFile. A figure only; not a disk quota.
#pragma once

#include <cstdint>
#include <string>

// The sum of the sizes; true when at least one folder could be listed (an
// empty folder gives true and 0), false for an empty path or an unreadable
// top folder.
bool FolderBytes(const std::string& folder, uint64_t* out);
