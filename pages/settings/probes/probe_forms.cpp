// The probe management forms' readers.
#include "pages/settings/probes/probe_forms.h"

#include <climits>

#include "pages/frame/form_read.h"

int32_t ProbeFormInt32(std::string_view text) {
  const int64_t v = ParseDecimalInt64(text);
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
