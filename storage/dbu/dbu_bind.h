// Typed values for the "?" markers of a parameterised database statement,
// kept in order in a counted node list. Filled and read by one thread.
#pragma once

#include <cstdint>

#include "service/buffer/node_list.h"
#include "service/buffer/string_buffer.h"

// One value of a bind list: a kind, a 64-bit value (kinds 3 to 6) or bytes
// (kinds 1 and 2).
struct CDBUBindValue : NvListNode<CDBUBindValue> {
  static constexpr int32_t kText = 1;
  static constexpr int32_t kBlob = 2;
  static constexpr int32_t kInt32 = 3;
  static constexpr int32_t kUint32 = 4;
  static constexpr int32_t kInt64 = 5;
  static constexpr int32_t kUint64 = 6;

  int32_t kind = 0;
  int64_t value = 0;
  CStringBuffer bytes;
};

// The ordered values of one statement; owns its nodes.
class CDBUBindList {
 public:
  CDBUBindList() = default;
  ~CDBUBindList() { Clear(); }
  CDBUBindList(const CDBUBindList&) = delete;
  CDBUBindList& operator=(const CDBUBindList&) = delete;

  void Init() { Clear(); }
  CDBUBindValue* AddValue();
  CDBUBindValue* At(int32_t index) { return nodes_.At(index); }
  void Clear() { nodes_.Clear(); }
  int32_t Count() const { return nodes_.Count(); }
  CDBUBindValue* First() const { return nodes_.First(); }

  // One-step forms of AddValue for the common kinds.
  CDBUBindValue* AddText(const char* text, int32_t len = -1);
  CDBUBindValue* AddBlob(const void* data, int32_t len);
  CDBUBindValue* AddInt64(int64_t v);

 private:
  NvNodeList<CDBUBindValue> nodes_;
};
