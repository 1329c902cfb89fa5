// How full the file system that holds a folder is: the stand-in for the
// volume-space calls, over statvfs. A figure only; not the disk guard that
// acts on it.
#pragma once

// Used space of the folder's file system in whole percent (0..100), as the
// share of the blocks an unprivileged writer can use that are taken; -1
// when the folder cannot be asked or the file system reports no blocks.
int DataVolumePercentUsed(const char* folder);
