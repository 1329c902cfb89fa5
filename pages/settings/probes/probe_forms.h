// The readers of what the probe management forms post: ids, 32-bit
// numbers, flags, the flow settings with their bounds and the scope text
// with its length in UTF-16 units. Pure functions over texts, so the
// handlers and the fuzz target share them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "probes/central/registry/probe_registry.h"

// A signed decimal: leading white space, an optional sign, digits to the
// first other character; no digits 0. Held to the int64 range, and by
// ProbeFormInt32 to the int32 range.
int64_t ProbeFormInt64(std::string_view text);
int32_t ProbeFormInt32(std::string_view text);
// On for exactly "1" (and "true" where the flow form takes it).
bool ProbeFormFlag(std::string_view text, bool trueToo);

// The flow form's posted fields; an empty text keeps the stored value.
struct ProbeFlowForm {
  std::string enable;
  std::string nfPort;
  std::string sfPort;
  std::string periodS;
  std::string topN;
  std::string shipRaw;
};
// The stored settings with the posted fields applied and held to their
// bounds (ports 0-65535 else their default, period 30-3600 with 0 or less
// 60, top-N 1-200 with less 10).
ProbeFlowSettings ApplyProbeFlowForm(const ProbeFlowSettings& stored, const ProbeFlowForm& form);
// The scope text without leading blanks and trailing blanks, CR and LF.
std::string TrimProbeScope(std::string_view text);
// The scope text's length in UTF-16 code units (a four-byte sequence 2,
// any other sequence and every stray byte 1).
size_t ProbeScopeUnits(std::string_view text);
// The scope value as listed: '"', '\' and bytes below 0x20 dropped.
std::string ProbeScopeListText(std::string_view text);
