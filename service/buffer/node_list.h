// The counted node list shared by the chunk buffer, the database bind lists
// and the console's form data: a doubly linked list of heap nodes with a
// count and an optional index array (rebuilt on demand, stale after any
// change). Nodes derive from NvListNode<T>; the list owns and deletes them.
#pragma once

#include <cstdint>
#include <cstdlib>

template <class T>
struct NvListNode {
  T* prev = nullptr;
  T* next = nullptr;
};

template <class T>
class NvNodeList {
 public:
  NvNodeList() = default;
  ~NvNodeList() { Clear(); }
  NvNodeList(const NvNodeList&) = delete;
  NvNodeList& operator=(const NvNodeList&) = delete;

  T* First() const { return first_; }
  T* Last() const { return last_; }
  int32_t Count() const { return count_; }

  void PushBack(T* node) {
    node->prev = last_;
    node->next = nullptr;
    if (last_) last_->next = node; else first_ = node;
    last_ = node;
    ++count_;
    indexLen_ = -1;
  }

  // Unlinks the node and hands it back to the caller.
  T* Unlink(T* node) {
    if (node->prev) node->prev->next = node->next; else first_ = node->next;
    if (node->next) node->next->prev = node->prev; else last_ = node->prev;
    node->prev = node->next = nullptr;
    --count_;
    indexLen_ = -1;
    return node;
  }

  // Node at position i (0-based) through the index array; null out of range.
  T* At(int32_t i) {
    if (i < 0 || i >= count_) return nullptr;
    if (indexLen_ != count_) {
      T** grown = static_cast<T**>(realloc(index_, sizeof(T*) * static_cast<size_t>(count_)));
      if (!grown) {
        T* n = first_;
        while (n && i-- > 0) n = n->next;
        return n;
      }
      index_ = grown;
      int32_t k = 0;
      for (T* n = first_; n; n = n->next) index_[k++] = n;
      indexLen_ = count_;
    }
    return index_[i];
  }

  // Releases every node and the index array.
  int Clear() {
    T* n = first_;
    while (n) {
      T* next = n->next;
      delete n;
      n = next;
    }
    first_ = last_ = nullptr;
    count_ = 0;
    free(index_);
    index_ = nullptr;
    indexLen_ = -1;
    return 0;
  }

 private:
  T* first_ = nullptr;
  T* last_ = nullptr;
  int32_t count_ = 0;
  T** index_ = nullptr;
  int32_t indexLen_ = -1;
};
