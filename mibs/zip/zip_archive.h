// Reading an uploaded ZIP archive held in memory: the files in it with their
// unpacked contents, and every entry that had to be skipped with a reason an
// operator can act on. Stored and deflated entries only; CRCs, flags, disk
// numbers and ZIP64 records are not read. Not a writer, and not a streaming
// reader: the whole archive is in memory, and so is everything unpacked.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// One file read from an archive: its name exactly as the central directory
// stores it, and its contents.
struct ZipArchiveFile {
  std::string name;
  std::string contents;
};

// Skipped entries as (name, reason) pairs; the name "(the rest of the
// archive)" stands for every entry the reader could no longer reach.
using ZipSkippedEntries = std::vector<std::pair<std::string, std::string>>;

// Appends (name, reason) to the list; does nothing without one.
void MibZipSkipCollect(ZipSkippedEntries* list, const std::string& name, const std::string& reason);

// At most this many bytes are unpacked for one entry and for one archive
// (64 MiB), and at most this many files are read from one archive.
constexpr size_t kZipUnpackLimit = 67108864;
constexpr size_t kZipFileLimit = 2000;

// Appends the archive's files to files (not emptied first), in central-
// directory order, and hands each skipped entry to skipped (may be null).
// False when no central directory was found: shorter than 22 bytes, no end
// record, or a directory offset past the end.
bool ZipReadArchive(const void* bytes, size_t length, std::vector<ZipArchiveFile>* files, ZipSkippedEntries* skipped);
