// Writing and reading the spec text of a plan's sensor.
#include "probes/link/plan_spec.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "collect/collect_job.h"

namespace {

enum class FieldKind { kText, kInt };

struct SpecField {
  const char* key;
  FieldKind kind;
  std::string CollectJob::*text;
  int32_t CollectJob::*number;
};

// The carried fields, in the order they are written.
const SpecField kFields[] = {
    {"address", FieldKind::kText, &CollectJob::address, nullptr},
    {"code", FieldKind::kText, &CollectJob::code, nullptr},
    {"method", FieldKind::kText, &CollectJob::method, nullptr},
    {"kind", FieldKind::kText, &CollectJob::kind, nullptr},
    {"oid", FieldKind::kText, &CollectJob::oid, nullptr},
    {"snmp_index", FieldKind::kText, &CollectJob::snmp_index, nullptr},
    {"walk", FieldKind::kInt, nullptr, &CollectJob::walk},
    {"maxrep", FieldKind::kInt, nullptr, &CollectJob::maxrep},
    {"community", FieldKind::kText, &CollectJob::community, nullptr},
    {"v3_user", FieldKind::kText, &CollectJob::v3_user, nullptr},
    {"v3_auth", FieldKind::kInt, nullptr, &CollectJob::v3_auth},
    {"v3_apass", FieldKind::kText, &CollectJob::v3_apass, nullptr},
    {"v3_priv", FieldKind::kInt, nullptr, &CollectJob::v3_priv},
    {"v3_ppass", FieldKind::kText, &CollectJob::v3_ppass, nullptr},
    {"wmi_user", FieldKind::kText, &CollectJob::wmi_user, nullptr},
    {"wmi_pass", FieldKind::kText, &CollectJob::wmi_pass, nullptr},
    {"sql_user", FieldKind::kText, &CollectJob::sql_user, nullptr},
    {"sql_pass", FieldKind::kText, &CollectJob::sql_pass, nullptr},
    {"ssh_user", FieldKind::kText, &CollectJob::ssh_user, nullptr},
    {"ssh_pass", FieldKind::kText, &CollectJob::ssh_pass, nullptr},
    {"vmw_user", FieldKind::kText, &CollectJob::vmw_user, nullptr},
    {"vmw_pass", FieldKind::kText, &CollectJob::vmw_pass, nullptr},
    {"cloud_key", FieldKind::kText, &CollectJob::cloud_key, nullptr},
    {"cloud_secret", FieldKind::kText, &CollectJob::cloud_secret, nullptr},
    {"cloud_meta", FieldKind::kText, &CollectJob::cloud_meta, nullptr},
    {"wmi_ns", FieldKind::kText, &CollectJob::wmi_ns, nullptr},
    {"wmi_class", FieldKind::kText, &CollectJob::wmi_class, nullptr},
    {"wmi_prop", FieldKind::kText, &CollectJob::wmi_prop, nullptr},
    {"wmi_filter", FieldKind::kText, &CollectJob::wmi_filter, nullptr},
    {"wql", FieldKind::kText, &CollectJob::wql, nullptr},
    {"cfg", FieldKind::kText, &CollectJob::cfg, nullptr},
};

// atoi's reading, bounded to 32 bits instead of undefined on overflow.
int32_t DecimalPrefix(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > 2147483648LL) value = 2147483648LL;
  }
  if (negative) value = -value;
  if (value > 2147483647LL) value = 2147483647LL;
  return static_cast<int32_t>(value);
}

std::string Unescape(const char* raw, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    if (raw[i] == '\\' && i + 1 < length) {
      ++i;
      out.push_back(raw[i] == 'n' ? '\n' : raw[i]);
    } else {
      out.push_back(raw[i]);
    }
  }
  return out;
}

void ReadLine(const char* line, size_t length, CollectJob* job) {
  if (length == 0 || line[0] == '=') return;
  const void* eq = memchr(line, '=', length);
  if (!eq) return;
  const size_t keyLength = static_cast<size_t>(static_cast<const char*>(eq) - line);
  for (const SpecField& f : kFields) {
    if (strlen(f.key) != keyLength || memcmp(f.key, line, keyLength) != 0) continue;
    std::string value = Unescape(line + keyLength + 1, length - keyLength - 1);
    if (f.kind == FieldKind::kInt)
      job->*f.number = DecimalPrefix(value);
    else
      job->*f.text = std::move(value);
    return;
  }
}

}  // namespace

void PlanSpecAppendText(std::string* spec, const char* key, const std::string& value) {
  if (!spec || !key || value.empty()) return;
  spec->append(key);
  spec->push_back('=');
  for (char c : value) {
    if (c == '\\')
      spec->append("\\\\");
    else if (c == '\n')
      spec->append("\\n");
    else
      spec->push_back(c);
  }
  spec->push_back('\n');
}

void PlanSpecAppendInt(std::string* spec, const char* key, int64_t value) {
  if (value == 0) return;
  char text[24];
  snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
  PlanSpecAppendText(spec, key, text);
}

std::string PlanSpecWrite(const CollectJob& job) {
  std::string spec;
  for (const SpecField& f : kFields) {
    if (f.kind == FieldKind::kInt)
      PlanSpecAppendInt(&spec, f.key, job.*f.number);
    else
      PlanSpecAppendText(&spec, f.key, job.*f.text);
  }
  return spec;
}

int PlanSpecRead(const std::string& spec, CollectJob* job) {
  if (!job) return 1;
  *job = CollectJob();
  const char* p = spec.data();
  const char* end = p + spec.size();
  while (p < end) {
    const void* nl = memchr(p, '\n', static_cast<size_t>(end - p));
    const char* lineEnd = nl ? static_cast<const char*>(nl) : end;
    ReadLine(p, static_cast<size_t>(lineEnd - p), job);
    p = nl ? lineEnd + 1 : end;
  }
  return job->code.empty() || job->method.empty() ? 1 : 0;
}
