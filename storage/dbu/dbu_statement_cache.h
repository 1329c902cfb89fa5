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
  // Its entry stays, empty, for the handle to come back to: a statement run
  // again and again costs a look-up each way and no allocation.
  Handle Take(std::string_view sql) {
    auto it = index_.find(sql);
    if (it == index_.end()) return Handle{};
    Entry& e = *it->second;
    Handle h = e.handle;
    if (h) {
      e.handle = Handle{};
      --kept_;
    }
    return h;
  }

  // Keeps a statement that ran cleanly and is ready to run again; closes it
  // when one of the same text is kept already (a nested run prepared both).
  void Give(std::string_view sql, Handle h) {
    if (!h) return;
    if (capacity_ == 0) {
      close_(h);
      return;
    }
    auto it = index_.find(sql);
    if (it != index_.end()) {
      Entry& e = *it->second;
      if (e.handle) {
        close_(h);
        return;
      }
      e.handle = h;
      order_.splice(order_.begin(), order_, it->second);
    } else {
      order_.push_front(Entry{std::string(sql), h});
      index_.emplace(std::string_view(order_.front().sql), order_.begin());
    }
    ++kept_;
    // Past the capacity the least recently given kept statements close;
    // an entry whose statement is out with a caller waits for it, unless
    // such entries (of runs that failed) grow past the capacity themselves.
    for (auto e = order_.end(); (kept_ > capacity_ || order_.size() > 2 * capacity_) && e != order_.begin();) {
      --e;
      if (e->handle ? kept_ <= capacity_ : order_.size() <= 2 * capacity_) continue;
      if (e->handle) {
        close_(e->handle);
        --kept_;
      }
      index_.erase(std::string_view(e->sql));
      e = order_.erase(e);
    }
  }

  // Closes every kept statement.
  void Clear() {
    for (Entry& e : order_)
      if (e.handle) close_(e.handle);
    index_.clear();
    order_.clear();
    kept_ = 0;
  }

  // The statements kept now (not those out with a caller).
  size_t Size() const { return kept_; }

 private:
  struct Entry {
    std::string sql;
    Handle handle;  // null while a caller has it
  };
  CloseFn close_;
  size_t capacity_;
  size_t kept_ = 0;
  std::list<Entry> order_;  // most recently given first
  std::unordered_map<std::string_view, typename std::list<Entry>::iterator> index_;
};
