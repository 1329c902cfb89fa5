// The file calls for files the operator places beside the program, where a
// symbolic link is a fair way to install one: attributes and a read-only
// open that follow links. Every call answers 0 or the errno. The data home's
// files use nofollow_files.h instead.
#pragma once

#include "platform/files/nofollow_files.h"

int FsStat(const char* path, nv_node_info_t* info);
// O_RDONLY | O_CLOEXEC, with sequential read-ahead advised.
int FsOpenFileReadFollow(const char* path, COwnedFd* fd);
