// The probe management forms' readers.
#include "pages/settings/probes/probe_forms.h"

#include <climits>
#include <cstdint>

#include "service/text/utf16_units.h"

int64_t ProbeFormInt64(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int d = text[i] - '0';
    if (!negative && v > (INT64_MAX - d) / 10) return INT64_MAX;
    if (negative && v < (INT64_MIN + d) / 10) return INT64_MIN;
    v = negative ? v * 10 - d : v * 10 + d;
  }
  return v;
}

size_t ProbeScopeUnits(std::string_view text) { return Utf16Length(text); }

int32_t ProbeFormInt32(std::string_view text) {
  const int64_t v = ProbeFormInt64(text);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

bool ProbeFormFlag(std::string_view text, bool trueToo) { return text == "1" || (trueToo && text == "true"); }

ProbeFlowSettings ApplyProbeFlowForm(const ProbeFlowSettings& stored, const ProbeFlowForm& form) {
  ProbeFlowSettings s = stored;
  if (!form.enable.empty()) s.enable = ProbeFormFlag(form.enable, true) ? 1 : 0;
  if (!form.shipRaw.empty()) s.shipRaw = ProbeFormFlag(form.shipRaw, true) ? 1 : 0;
  if (!form.nfPort.empty()) s.netflowPort = ProbeFormInt32(form.nfPort);
  if (!form.sfPort.empty()) s.sflowPort = ProbeFormInt32(form.sfPort);
  if (!form.periodS.empty()) s.periodS = ProbeFormInt32(form.periodS);
  if (!form.topN.empty()) s.topN = ProbeFormInt32(form.topN);
  if (s.netflowPort < 0 || s.netflowPort > 65535) s.netflowPort = 2055;
  if (s.sflowPort < 0 || s.sflowPort > 65535) s.sflowPort = 6343;
  if (s.periodS < 30) s.periodS = s.periodS <= 0 ? 60 : 30;
  if (s.periodS > 3600) s.periodS = 3600;
  if (s.topN < 1) s.topN = 10;
  if (s.topN > 200) s.topN = 200;
  return s;
}

std::string TrimProbeScope(std::string_view text) {
  size_t from = 0;
  while (from < text.size() && text[from] == ' ') ++from;
  size_t to = text.size();
  while (to > from && (text[to - 1] == ' ' || text[to - 1] == '\r' || text[to - 1] == '\n')) --to;
  return std::string(text.substr(from, to - from));
}

std::string ProbeScopeListText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == '"' || c == '\\') continue;
    out.push_back(ch);
  }
  return out;
}
