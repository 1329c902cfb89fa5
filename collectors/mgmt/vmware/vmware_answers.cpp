// The vCenter list readers over the JSON reader's one-pass array spans.
#include "collectors/mgmt/vmware/vmware_answers.h"

#include <cstdio>

#include "collectors/mgmt/cloud/aws_signature.h"
#include "protocols/http/json_reader.h"
#include "service/config/sealed_value.h"

namespace {

bool Blank(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }

// An id that could end the header line or hold a quote is refused.
bool UsableSessionId(const std::string& id) {
  if (id.empty()) return false;
  for (unsigned char c : id)
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') return false;
  return true;
}

bool Spans(const std::string& body, int max, std::vector<nv_json_span_t>* spans) {
  const std::string prefix = VmwareListPrefix(body);
  if (prefix == "-") return false;
  return JsonArraySpans(body.c_str(), static_cast<int>(body.size()), prefix, max, spans);
}

std::string Decoded(const std::string& raw) {
  std::string out;
  return JsonUnescapeString(raw, &out) ? out : raw;
}

template <class Fill>
bool Rows(const std::string& body, const char* idMember, int max, std::vector<VmwareObjectRow>* out, Fill fill) {
  if (!out) return false;
  out->clear();
  std::vector<nv_json_span_t> spans;
  if (max < 1 || !Spans(body, max, &spans)) return false;
  for (const nv_json_span_t& s : spans) {
    const char* span = body.c_str() + s.begin;
    VmwareObjectRow row;
    if (!JsonGetString(span, s.length, idMember, &row.id)) break;
    std::string raw;
    if (JsonGetString(span, s.length, "name", &raw)) row.name = Decoded(raw);
    fill(span, s.length, &row);
    out->push_back(std::move(row));
  }
  return true;
}

}  // namespace

bool VmwareListRows(const std::string& body, const char* idMember, const char* stateMember, int max,
                    std::vector<VmwareObjectRow>* out) {
  return Rows(body, idMember, max, out, [stateMember](const char* span, int length, VmwareObjectRow* row) {
    if (stateMember) JsonGetString(span, length, stateMember, &row->state);
  });
}

bool VmwareDatastoreRows(const std::string& body, int max, std::vector<VmwareObjectRow>* out) {
  return Rows(body, "datastore", max, out, [](const char* span, int length, VmwareObjectRow* row) {
    row->haveSpace = JsonGetNumber(span, length, "capacity", &row->capacity) &&
                     JsonGetNumber(span, length, "free_space", &row->freeSpace) &&
                     JsonNumberUsable(row->capacity) && JsonNumberUsable(row->freeSpace);
  });
}

bool VmwareFirstNumber(const std::string& body, const char* member, double* out) {
  std::vector<nv_json_span_t> spans;
  if (!Spans(body, 1, &spans) || spans.empty()) return false;
  double v = 0;
  if (!JsonGetNumber(body.c_str() + spans[0].begin, spans[0].length, member, &v) || !JsonNumberUsable(v))
    return false;
  *out = v;
  return true;
}

bool VmwareFirstString(const std::string& body, const char* member, std::string* out) {
  std::vector<nv_json_span_t> spans;
  if (!Spans(body, 1, &spans) || spans.empty()) return false;
  return JsonGetString(body.c_str() + spans[0].begin, spans[0].length, member, out);
}

std::string VmwareSessionToken(const std::string& body) {
  size_t b = 0, e = body.size();
  while (b < e && Blank(body[b])) ++b;
  while (e > b && Blank(body[e - 1])) --e;
  std::string id;
  if (e - b >= 2 && body[b] == '"' && body[e - 1] == '"') {
    id = body.substr(b + 1, e - b - 2);
  } else if (!JsonGetString(body.c_str(), static_cast<int>(body.size()), "value", &id)) {
    return std::string();
  }
  if (!UsableSessionId(id)) {
    WipeString(&id);
    return std::string();
  }
  return id;
}

std::string VmwareListPrefix(const std::string& body) {
  size_t i = 0;
  while (i < body.size() && Blank(body[i])) ++i;
  if (i >= body.size()) return "-";
  if (body[i] == '[') return std::string();
  if (body[i] != '{') return "-";
  int pos = 0;
  if (!JsonSeekPath(body.c_str(), static_cast<int>(body.size()), "value", &pos)) return "-";
  JsonSkipSpaces(body.c_str(), static_cast<int>(body.size()), &pos);
  return pos < static_cast<int>(body.size()) && body[static_cast<size_t>(pos)] == '[' ? "value" : "-";
}

std::string VmwareListPath(const std::string& prefix, int index, const char* member) {
  char buf[96];
  if (prefix.empty())
    snprintf(buf, sizeof buf, "[%d].%s", index, member ? member : "");
  else
    snprintf(buf, sizeof buf, "%s[%d].%s", prefix.c_str(), index, member ? member : "");
  return buf;
}

std::string VmwarePathEncode(const std::string& text) { return UriEncodeUpper(text, false); }
