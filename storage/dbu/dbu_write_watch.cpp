// Table watches: the statements' words matched against the watched names,
// the counts and the reported-writes scope.
#include "storage/dbu/dbu_write_watch.h"

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct DbuWatch {
  std::vector<std::string> tables;  // lower case; fixed once published
  std::atomic<uint64_t> count{0};
};

struct DbuWatchList {
  std::mutex mu;  // taken by the registrations only
  std::array<DbuWatch, kDbuWatches> watches;
  std::atomic<int> published{0};
  size_t shortest = ~size_t{0}, longest = 0;  // of every watched name; set before a publish
};

DbuWatchList& Watches() {
  static DbuWatchList* list = new DbuWatchList();
  return *list;
}

thread_local int t_reportedDepth = 0;

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool WordIs(const char* word, size_t length, const char* lower) {
  size_t i = 0;
  for (; i < length && lower[i]; ++i)
    if (Lower(word[i]) != lower[i]) return false;
  return i == length && !lower[i];
}

// The words of a statement, in order.
template <typename Fn>
void ForEachWord(const char* sql, size_t length, Fn fn) {
  size_t i = 0;
  while (i < length) {
    while (i < length && !IsWordChar(sql[i])) ++i;
    const size_t start = i;
    while (i < length && IsWordChar(sql[i])) ++i;
    if (i > start && !fn(sql + start, i - start)) return;
  }
}

// The first word, or an empty one.
void FirstWord(const char* sql, size_t length, const char** word, size_t* wordLength) {
  *word = sql;
  *wordLength = 0;
  ForEachWord(sql, length, [&](const char* w, size_t n) {
    *word = w;
    *wordLength = n;
    return false;
  });
}

}  // namespace

int DbuWatchTables(std::initializer_list<const char*> tables) {
  DbuWatchList& list = Watches();
  std::vector<std::string> lower;
  for (const char* t : tables) {
    std::string name;
    for (const char* p = t; p && *p; ++p) name.push_back(Lower(*p));
    if (!name.empty()) lower.push_back(name);
  }
  std::lock_guard<std::mutex> lock(list.mu);
  const int n = list.published.load(std::memory_order_relaxed);
  for (int w = 0; w < n; ++w)
    if (list.watches[static_cast<size_t>(w)].tables == lower) return w;
  if (n >= kDbuWatches) return -1;
  list.watches[static_cast<size_t>(n)].tables = lower;
  for (const std::string& name : lower) {
    if (name.size() < list.shortest) list.shortest = name.size();
    if (name.size() > list.longest) list.longest = name.size();
  }
  list.published.store(n + 1, std::memory_order_release);
  return n;
}

uint64_t DbuWatchCount(int watch) {
  DbuWatchList& list = Watches();
  if (watch < 0 || watch >= list.published.load(std::memory_order_acquire)) return 0;
  return list.watches[static_cast<size_t>(watch)].count.load(std::memory_order_acquire);
}

bool DbuWatchesInUse() { return Watches().published.load(std::memory_order_acquire) > 0; }

std::vector<std::string> DbuWatchedTables() {
  DbuWatchList& list = Watches();
  std::vector<std::string> out;
  const int n = list.published.load(std::memory_order_acquire);
  for (int w = 0; w < n; ++w)
    for (const std::string& t : list.watches[static_cast<size_t>(w)].tables) out.push_back(t);
  return out;
}

uint32_t DbuWatchesWritten(const char* sql, size_t length) {
  DbuWatchList& list = Watches();
  const int n = list.published.load(std::memory_order_acquire);
  if (n == 0 || !sql) return 0;
  const char* first = nullptr;
  size_t firstLength = 0;
  FirstWord(sql, length, &first, &firstLength);
  if (WordIs(first, firstLength, "select") || WordIs(first, firstLength, "pragma") ||
      WordIs(first, firstLength, "explain"))
    return 0;
  bool writes = !WordIs(first, firstLength, "with");
  uint32_t written = 0;
  ForEachWord(sql, length, [&](const char* word, size_t wordLength) {
    if (!writes)
      writes = WordIs(word, wordLength, "insert") || WordIs(word, wordLength, "update") ||
               WordIs(word, wordLength, "delete") || WordIs(word, wordLength, "replace");
    if (wordLength < list.shortest || wordLength > list.longest) return true;
    for (int w = 0; w < n; ++w)
      for (const std::string& table : list.watches[static_cast<size_t>(w)].tables)
        if (WordIs(word, wordLength, table.c_str())) written |= 1u << w;
    return true;
  });
  return writes ? written : 0;
}

bool DbuEndsTransaction(const char* sql, size_t length) {
  if (!sql) return false;
  const char* first = nullptr;
  size_t firstLength = 0;
  FirstWord(sql, length, &first, &firstLength);
  return WordIs(first, firstLength, "commit") || WordIs(first, firstLength, "end") ||
         WordIs(first, firstLength, "rollback");
}

void DbuNoteWrites(uint32_t written, bool inTransaction, bool endsTransaction, uint32_t* pending) {
  DbuWatchList& list = Watches();
  uint32_t advance = written;
  if (endsTransaction) {
    advance |= *pending;
    *pending = 0;
  } else if (inTransaction) {
    *pending |= written;
  }
  for (int w = 0; advance && w < kDbuWatches; ++w, advance >>= 1)
    if (advance & 1u) list.watches[static_cast<size_t>(w)].count.fetch_add(1, std::memory_order_acq_rel);
}

CDbuReportedWrites::CDbuReportedWrites() { ++t_reportedDepth; }
CDbuReportedWrites::~CDbuReportedWrites() { --t_reportedDepth; }
bool CDbuReportedWrites::Active() { return t_reportedDepth > 0; }
