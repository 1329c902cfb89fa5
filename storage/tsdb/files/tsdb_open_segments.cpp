// The bound on open segment files: a list in order of use and a map from
// owner to its place in it. Files let go are released after the lock, so a
// munmap and close never hold up other segments.
#include "storage/tsdb/files/tsdb_open_segments.h"

#include "platform/files/mapped_file.h"

#include <algorithm>
#include <vector>

CTsdbOpenSegments::CTsdbOpenSegments(size_t limit) : limit_(limit == 0 ? DefaultLimit() : limit) {}

CTsdbOpenSegments::~CTsdbOpenSegments() = default;

size_t CTsdbOpenSegments::DefaultLimit()
{
    const uint64_t descriptors = OpenFileLimit();
    if (descriptors == 0)
        return kDefaultLimit;
    return static_cast<size_t>(std::clamp<uint64_t>(descriptors / 4, 16, kDefaultLimit));
}

std::shared_ptr<CMappedFile> CTsdbOpenSegments::Find(const void* owner)
{
    std::lock_guard lock(mutex_);
    auto it = where_.find(owner);
    if (it == where_.end())
        return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
}

void CTsdbOpenSegments::Hold(const void* owner, std::shared_ptr<CMappedFile> file)
{
    std::vector<std::shared_ptr<CMappedFile>> released;
    {
        std::lock_guard lock(mutex_);
        auto it = where_.find(owner);
        if (it != where_.end()) {
            released.push_back(std::move(it->second->second));
            it->second->second = std::move(file);
            order_.splice(order_.begin(), order_, it->second);
        } else {
            order_.emplace_front(owner, std::move(file));
            where_[owner] = order_.begin();
        }
        while (order_.size() > limit_) {
            released.push_back(std::move(order_.back().second));
            where_.erase(order_.back().first);
            order_.pop_back();
        }
    }
}

void CTsdbOpenSegments::Forget(const void* owner)
{
    std::shared_ptr<CMappedFile> released;
    std::lock_guard lock(mutex_);
    auto it = where_.find(owner);
    if (it == where_.end())
        return;
    released = std::move(it->second->second);
    order_.erase(it->second);
    where_.erase(it);
}

size_t CTsdbOpenSegments::Held() const
{
    std::lock_guard lock(mutex_);
    return order_.size();
}
