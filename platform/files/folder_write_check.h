// Whether a folder takes a write now: its file system is not mounted
// read-only (as ext4 turns itself after an I/O error) and a small file can
// be made, written and removed in it. Read by the service's data home watch
// and by the cluster agent's monitor. Not a check of free space.
#pragma once

#include <string>

// "" when the folder takes writes, else why not, as the end of a sentence
// ("its file system is mounted read-only", "a file could not be made in it
// (Read-only file system)").
std::string FolderWriteFault(const std::string& folder);
