// Safe file operations of the data home: a link is never followed nor taken
// for what it points to, an existing file is never replaced, and a copy
// counts only once it has been read back and compared byte for byte. Each
// fallible operation leaves one sentence for the operator in the caller's
// optional reason text (left alone on success). Free functions without state.
// Ownership and permission checks are trust.h's, not this file's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Kinds handed back by PathKind.
constexpr int kPathUnknown = -1;  // could not be examined
constexpr int kPathMissing = 0;
constexpr int kPathFile = 1;      // a plain file (or another non-folder node)
constexpr int kPathFolder = 2;
constexpr int kPathLink = 3;      // a symbolic link, whatever it points to

void AssignStringIfTarget(std::string* target, const std::string& text);

std::string JoinPath(const std::string& base, const std::string& name);
std::string TrimTrailingSeparator(const char* text);

int PathKind(const std::string& path, int* error = nullptr);
int64_t FileSize64(const std::string& path, int* error = nullptr);

bool EnsurePlainFolder(const std::string& path, std::string* reason = nullptr);
void DeleteFileForced(const std::string& path);
bool MoveIfAbsent(const std::string& from, const std::string& to, bool noWriteThrough);
bool CopyFileExclusive(const std::string& to, const std::string& from, uint64_t* bytes,
                       std::string* reason = nullptr);
bool FilesEqual(const std::string& first, const std::string& second);
int CopyFileVerified(const std::string& to, const std::string& from, uint64_t* bytes = nullptr,
                     std::string* reason = nullptr);
bool CopyTree(const std::string& from, const std::string& to, uint64_t* files, uint64_t* bytes,
              int32_t* linksSkipped, std::string* reason, int depth);
bool RemoveTree(const std::string& path, int depth);
void ListFolderNames(const std::string& folder, std::vector<std::string>* names);
bool RemoveFileOrEmptyFolder(const std::string& path);
bool SetAside(const std::string& path, bool noWriteThrough, std::string* newPath = nullptr);
// As SetAside, to the first free one of base, base-1 ... base-9.
bool SetAsideAs(const std::string& path, const std::string& base, bool noWriteThrough,
                std::string* newPath = nullptr);

// The clock of the set-aside and quarantine names, in whole Unix seconds;
// tests put in a fixed one (nullptr restores the system clock).
using UnixSecondsFn = int64_t (*)();
void SafeFilesSetClock(UnixSecondsFn clock);
int64_t SafeFilesNow();
