// Prepared statements of one database connection kept for reuse, keyed by
// their exact text, so a statement the program runs again and again is
// prepared once per connection. A statement is taken out of the cache while
// it runs (a nested call with the same text prepares its own) and given back
// after a clean run; past the capacity the least recently used is closed.
// Not locked: the connection's statement lock guards it. Emptied whenever the
// connection closes or is replaced.
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

template <class Handle>
class CDBUStatementCache {
 public:
  using CloseFn = void (*)(Handle);
  static constexpr size_t kDefaultCapacity = 64;

  explicit CDBUStatementCache(CloseFn close, size_t capacity = kDefaultCapacity)
      : close_(close), capacity_(capacity) {}
  ~CDBUStatementCache() { Clear(); }
  CDBUStatementCache(const CDBUStatementCache&) = delete;
  CDBUStatementCache& operator=(const CDBUStatementCache&) = delete;

  // The kept statement of this text, now the caller's, or a null handle.
  Handle Take(std::string_view sql) {
    auto it = index_.find(sql);
    if (it == index_.end()) return Handle{};
    Handle h = it->second->second;
    const auto node = it->second;
    index_.erase(it);
    order_.erase(node);
    return h;
  }

  // Keeps a statement that ran cleanly and is ready to run again; closes it
  // when one of the same text is kept already (a nested run prepared both).
  void Give(std::string_view sql, Handle h) {
    if (!h) return;
    if (capacity_ == 0 || index_.count(sql) != 0) {
      close_(h);
      return;
    }
    order_.emplace_front(std::string(sql), h);
    index_.emplace(std::string_view(order_.front().first), order_.begin());
    while (order_.size() > capacity_) {
      auto& oldest = order_.back();
      index_.erase(std::string_view(oldest.first));
      close_(oldest.second);
      order_.pop_back();
    }
  }

  // Closes every kept statement.
  void Clear() {
    for (auto& [sql, h] : order_) close_(h);
    index_.clear();
    order_.clear();
  }

  size_t Size() const { return order_.size(); }

 private:
  using Entry = std::pair<std::string, Handle>;
  CloseFn close_;
  size_t capacity_;
  std::list<Entry> order_;  // most recently given first
  std::unordered_map<std::string_view, typename std::list<Entry>::iterator> index_;
};
