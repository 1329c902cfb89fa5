// Small writes that must be on disk before the caller goes on: log records,
// index entries and rewritten schema files. Not for bulk data (see
// mapped_file.h) and not a buffered stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/files/owned_fd.h"

// Writes length bytes at offset of path (created with mode 0600 when missing,
// links not followed), cuts the file just past them and forces it to disk.
// When any step fails the file is cut back to offset, so no partial record is
// left behind. Answers 0, or -1 with the errno text in *reason.
int DurableWriteAt(const std::string& path, uint64_t offset, const void* data, size_t length,
                   std::string* reason);

// As DurableWriteAt, without forcing the file to disk: the bytes are in the
// file at once (a killed process loses nothing) and on disk after the next
// SyncFileSystem or SyncFolder of their folder's volume.
int WriteAt(const std::string& path, uint64_t offset, const void* data, size_t length,
            std::string* reason);

// Forces every file of the volume that holds path to disk in one step (the
// group commit of many small files written since the last one).
int SyncFileSystem(const std::string& path, std::string* reason);

// Forces a folder's entries to disk, so that files created or renamed in it
// are still there after a power cut.
int SyncFolder(const std::string& folder, std::string* reason);

// A file kept open for many small writes at chosen offsets (a log written
// record by record): WriteAt of the free function without opening the file
// each time. Not forced to disk by itself.
class CWriteFile
{
public:
    // Opens path for writing (created with mode 0600 when missing, links not
    // followed). Answers 0, or -1 with the errno text in *reason.
    int Open(const std::string& path, std::string* reason);
    bool IsOpen() const { return fd_.Valid(); }
    // Writes at offset and cuts the file just past the bytes; when a step
    // fails the file is cut back to offset.
    int WriteAt(uint64_t offset, const void* data, size_t length, std::string* reason);
    // Forces the file's bytes (and its length) to disk.
    int Sync(std::string* reason);
    void Close() { fd_.Close(); }

private:
    COwnedFd fd_;
    int64_t size_ = -1;  // length of the file as last written or cut by us
};

// Empties path (creating it with mode 0600 when missing). Not forced to disk:
// for files whose old contents are harmless when they come back after a crash.
int EmptyFile(const std::string& path, std::string* reason);
