// A read-write file used through one shared memory mapping that can be grown
// (the stand-in for a file handle with a file mapping and a mapped view).
// Not a general file API: no shrinking, no partial views, no read-only mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One file and at most one mapping of all of it; owns the descriptor and the view.
class CMappedFile
{
public:
    CMappedFile() = default;
    ~CMappedFile();
    CMappedFile(const CMappedFile&) = delete;
    CMappedFile& operator=(const CMappedFile&) = delete;

    // Opens path for reading and writing, creating it (mode 0600) when missing
    // unless create is false; links are not followed. Answers 0, or -1 with
    // the errno text in *reason.
    int Open(const std::string& path, std::string* reason, bool create = true);
    // Current length of the open file, or -1.
    int64_t FileSize(std::string* reason) const;
    // Drops the view, sets the file's length to size and maps all of it.
    // step tells which part failed (1: length, 2: mapping); on failure no view is left.
    int Remap(uint64_t size, int* step, std::string* reason);
    // Reads length bytes at offset into out, with or without a view (a short
    // file is a failure). 0 or -1.
    int ReadAt(uint64_t offset, void* out, size_t length, std::string* reason) const;
    // Gives the file disk space for length bytes at offset before they are
    // written through the view, so that a full disk is an error here and not
    // a fault of the write (a file system that cannot reserve is let be).
    // 0, or -1 with the errno text in *reason.
    int Reserve(uint64_t offset, uint64_t length, std::string* reason);
    // scattered: reads of this file will be small and scattered, so no
    // read-ahead (which in a sparse file fills the page cache with zero pages
    // of its holes); false: the usual read-ahead (writing through the view).
    void AdviseReads(bool scattered);
    // Forces the whole file to disk: its size and every page, those changed
    // through the view included.
    int SyncFile(std::string* reason);
    void Close();

    uint8_t* View() const { return view_; }
    uint64_t MappedSize() const { return view_ ? mappedSize_ : 0; }

private:
    void Unmap();

    int fd_ = -1;
    uint8_t* view_ = nullptr;
    uint64_t mappedSize_ = 0;
};

// The number of descriptors this process may hold open (its soft limit), or
// 0 when it cannot be asked or is unlimited.
uint64_t OpenFileLimit();
