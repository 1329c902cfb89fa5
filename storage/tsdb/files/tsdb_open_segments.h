// The segment data files a store set holds open, at most a bound of them:
// when one more opens, the least recently used is let go, and a segment
// opens its file again at its next use. A year of history for a large fleet
// has far more day segments than a process may hold descriptors and
// mappings. Not a cache of bytes: the files' pages stay in the page cache.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

class CMappedFile;

// The least-recently-used list of open segment files, keyed by the segment
// that owns each. Whoever uses a file holds its shared pointer for that use:
// letting a file go drops only this list's reference, so a read or write in
// progress keeps its descriptor and mapping until it is done.
class CTsdbOpenSegments
{
public:
    static constexpr size_t kDefaultLimit = 4096;

    // limit 0 takes DefaultLimit().
    explicit CTsdbOpenSegments(size_t limit = 0);
    ~CTsdbOpenSegments();
    CTsdbOpenSegments(const CTsdbOpenSegments&) = delete;
    CTsdbOpenSegments& operator=(const CTsdbOpenSegments&) = delete;

    // kDefaultLimit, or a quarter of the process's descriptor limit when
    // that is less (at least 16), leaving the rest to sockets and databases.
    static size_t DefaultLimit();

    // The file held for owner, now the most recently used; null when none is.
    std::shared_ptr<CMappedFile> Find(const void* owner);
    // Holds file for owner as the most recently used (in place of one held
    // before) and lets the least recently used go beyond the limit.
    void Hold(const void* owner, std::shared_ptr<CMappedFile> file);
    // Lets owner's file go (the segment is closed or destroyed).
    void Forget(const void* owner);
    size_t Held() const;
    size_t Limit() const { return limit_; }

private:
    using Entry = std::pair<const void*, std::shared_ptr<CMappedFile>>;

    const size_t limit_;
    mutable std::mutex mutex_;
    std::list<Entry> order_;  // most recently used first
    std::unordered_map<const void*, std::list<Entry>::iterator> where_;
};
