// Bind list construction.
#include "storage/dbu/dbu_bind.h"

#include <cstring>

CDBUBindValue* CDBUBindList::AddValue() {
  auto* v = new CDBUBindValue();
  nodes_.PushBack(v);
  return v;
}

CDBUBindValue* CDBUBindList::AddText(const char* text, int32_t len) {
  CDBUBindValue* v = AddValue();
  v->kind = CDBUBindValue::kText;
  if (len < 0) len = text ? static_cast<int32_t>(strlen(text)) : 0;
  if (len > 0) v->bytes.Append(text, len);
  return v;
}

CDBUBindValue* CDBUBindList::AddBlob(const void* data, int32_t len) {
  CDBUBindValue* v = AddValue();
  v->kind = CDBUBindValue::kBlob;
  if (len > 0) v->bytes.Append(data, len);
  return v;
}

CDBUBindValue* CDBUBindList::AddInt64(int64_t v64) {
  CDBUBindValue* v = AddValue();
  v->kind = CDBUBindValue::kInt64;
  v->value = v64;
  return v;
}
