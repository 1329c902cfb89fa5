// Metric name to column map for readers, behind its own reader/writer lock,
// so that name look-ups of queries do not wait for the schema mutex.
#pragma once

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

class TsdbNameIndex
{
public:
    // Column of name, or -1.
    int32_t Find(const std::string& name) const
    {
        std::shared_lock lock(mutex_);
        auto it = map_.find(name);
        return it == map_.end() ? -1 : it->second;
    }
    void Insert(const std::string& name, int32_t column)
    {
        std::unique_lock lock(mutex_);
        map_[name] = column;
    }

private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, int32_t> map_;
};
