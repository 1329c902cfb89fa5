// How full the file system that holds a folder is: the stand-in for the
// volume-space calls, over statvfs. A figure only; not the disk guard that
// acts on it.
#pragma once

#include <cstdint>

// Used space of the folder's file system in whole percent (0..100), as the
// share of the blocks an unprivileged writer can use that are taken; -1
// when the folder cannot be asked or the file system reports no blocks.
int DataVolumePercentUsed(const char* folder);
// The bytes an unprivileged writer can still use and the total bytes of the
// folder's file system (as df's "Avail" and "Size"). 0, or -1 when the path
// is empty, cannot be asked or the file system reports no blocks.
int VolumeSpace(const char* path, uint64_t* freeBytes, uint64_t* totalBytes);
