// Private files in private folders, the Linux form of a file readable only
// by the service's own account: folders 0700, files 0600 written whole under
// a temporary name and renamed into place. For key files; not for data that
// others read.
#pragma once

#include <cstddef>
#include <string>

// Creates the folder 0700 when missing, or narrows an existing one to 0700:
// 0, or -1 with *reason.
int EnsurePrivateFolder(const std::string& folder, std::string* reason);
// Writes the bytes to path with mode 0600 (O_CREAT|O_EXCL on a temporary
// name, fchmod, write, fsync, rename, fsync of the folder), replacing a file
// already there: 0, or -1 with *reason (nothing replaced).
int WritePrivateFile(const std::string& path, const void* data, size_t size, std::string* reason);
