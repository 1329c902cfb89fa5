// Text work of the MS SQL Server dialect that needs no connection: the server
// string handed to db-library, the marking of non-ASCII string literals as
// national literals, and the rewrite of "?" markers for sp_executesql.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "storage/dbu/dbu_bind.h"
#include "storage/dialects/dbu_mssql.h"

void mssql_format_server_address(char* out, size_t size, const char* host, int32_t port) {
  if (!out || size == 0) return;
  if (!host) host = "";
  const int n = snprintf(out, size, "%s", host);
  if (port <= 0) return;
  if (port == 1433 && strchr(host, '\\')) return;
  if (n < 0 || static_cast<size_t>(n) >= size) return;
  int colons = 0;
  for (const char* p = host; *p; ++p) colons += *p == ':';
  if (colons >= 2 && host[0] != '[') {
    snprintf(out, size, "[%s]:%d", host, port);
    return;
  }
  if (host[0] == '[' && strstr(host, "]:")) return;
  if (colons == 1 && host[0] != ':') return;
  const char* slash = strrchr(out, '\\');
  if (slash && slash != out) out[slash - out] = 0;
  const size_t used = strlen(out);
  snprintf(out + used, size - used, ":%d", port);
}

namespace {

bool IdentifierByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#' || c == '$' ||
         c == '@' || c == '_' || c >= 0x80;
}

// One pass over sql. With out null it only counts the literals to mark.
int WalkNationalLiterals(const char* sql, std::string* out) {
  const size_t n = strlen(sql);
  int marked = 0;
  size_t i = 0;
  auto copy = [&](size_t from, size_t to) {
    if (out) out->append(sql + from, to - from);
  };
  while (i < n) {
    const char c = sql[i];
    if (c == '"' || c == '[') {
      const char close = c == '"' ? '"' : ']';
      size_t j = i + 1;
      while (j < n) {
        if (sql[j] == close) {
          if (j + 1 < n && sql[j + 1] == close) {
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        ++j;
      }
      copy(i, j);
      i = j;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      size_t j = i + 2;
      while (j < n && sql[j] != '\n') ++j;
      copy(i, j);
      i = j;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      size_t j = i + 2;
      int depth = 1;
      while (j < n && depth > 0) {
        if (sql[j] == '/' && j + 1 < n && sql[j + 1] == '*') {
          ++depth;
          j += 2;
        } else if (sql[j] == '*' && j + 1 < n && sql[j + 1] == '/') {
          --depth;
          j += 2;
        } else {
          ++j;
        }
      }
      copy(i, j);
      i = j;
    } else if (c == '\'') {
      size_t j = i + 1;
      bool closed = false;
      bool high = false;
      while (j < n) {
        if (sql[j] == '\'') {
          if (j + 1 < n && sql[j + 1] == '\'') {
            j += 2;
            continue;
          }
          ++j;
          closed = true;
          break;
        }
        if (static_cast<unsigned char>(sql[j]) >= 0x80) high = true;
        ++j;
      }
      const unsigned char before = i > 0 ? static_cast<unsigned char>(sql[i - 1]) : 0;
      const bool national = (before == 'N' || before == 'n') &&
                            (i < 2 || !IdentifierByte(static_cast<unsigned char>(sql[i - 2])));
      if (closed && high && !national) {
        ++marked;
        if (out) {
          if (i > 0 && IdentifierByte(before)) out->push_back(' ');
          out->push_back('N');
        }
      }
      copy(i, j);
      i = j;
    } else {
      if (out) out->push_back(c);
      ++i;
    }
  }
  return marked;
}

}  // namespace

int MarkNationalLiterals(const char* sql, std::string* out) {
  out->clear();
  if (!sql) return 0;
  bool high = false;
  for (const char* p = sql; *p && !high; ++p) high = static_cast<unsigned char>(*p) >= 0x80;
  if (!high) return 0;
  const int count = WalkNationalLiterals(sql, nullptr);
  if (count == 0) return 0;
  try {
    out->reserve(strlen(sql) + 2 * static_cast<size_t>(count));
    WalkNationalLiterals(sql, out);
  } catch (const std::bad_alloc&) {
    out->clear();
    return -1;
  }
  return count;
}

int RewriteForExecuteSql(const char* sql, CDBUBindList* values, bool national, std::string* stmt,
                         std::string* params) {
  stmt->clear();
  params->clear();
  try {
    const int32_t count = values ? values->Count() : 0;
    const size_t n = strlen(sql);
    stmt->reserve(n + 16);
    bool inLiteral = false;
    int marker = 0;
    CDBUBindValue* v = count > 0 ? values->First() : nullptr;
    char ref[48];
    for (size_t i = 0; i < n; ++i) {
      const char c = sql[i];
      if (c == '\'') {
        // A doubled quote inside a literal leaves and re-enters it at once.
        inLiteral = !inLiteral;
        stmt->push_back(c);
        continue;
      }
      if (c != '?' || inLiteral) {
        stmt->push_back(c);
        continue;
      }
      ++marker;
      const char* form = "@P%d";
      if (v && v->bytes.Length() == 0 && v->kind == CDBUBindValue::kText) form = "ISNULL(@P%d,'')";
      if (v && v->bytes.Length() == 0 && v->kind == CDBUBindValue::kBlob) form = "ISNULL(@P%d,0x)";
      snprintf(ref, sizeof ref, form, marker);
      stmt->append(ref);
      if (v) v = v->next;
    }
    int index = 0;
    for (CDBUBindValue* p = count > 0 ? values->First() : nullptr; p; p = p->next) {
      ++index;
      const char* type = "BIGINT";
      if (p->kind == CDBUBindValue::kText) type = national ? "NVARCHAR(MAX)" : "VARCHAR(MAX)";
      if (p->kind == CDBUBindValue::kBlob) type = "VARBINARY(MAX)";
      if (p->kind == CDBUBindValue::kInt32) type = "INT";
      snprintf(ref, sizeof ref, "%s@P%d %s", index > 1 ? ", " : "", index, type);
      params->append(ref);
    }
  } catch (const std::bad_alloc&) {
    stmt->clear();
    params->clear();
    return -1;
  }
  return 0;
}
