// The checks the flows console's write handlers make on posted texts before
// any database work: the collect switch and the sampling rate of an exporter
// override, and the form of an application rule change (its action, row id,
// direction, name, port list, on switch and note). Pure functions, shared
// by the handlers and the fuzz target.
#pragma once

#include <cstdint>
#include <string>

// Exactly "0" or "1".
bool IsCollectValue(const std::string& text);
// 0 for an empty text, 1 to 1000000 for one to seven digits; -1 for
// anything else.
int64_t ParseSamplingOverride(const std::string& text);

// An application rule change as posted, checked: code null when it may go to
// the database, else the refusal's code and its whole message.
struct FlowAppRuleForm {
  const char* code = nullptr;
  std::string message;
  int64_t flid = 0;   // 0: a new rule (save only)
  std::string name;   // trimmed (save)
  std::string spec;   // written out (save)
  bool on = true;
};
FlowAppRuleForm CheckFlowAppRuleForm(const std::string& op, const std::string& flid, const std::string& name,
                                     const std::string& spec, const std::string& on, const std::string& note,
                                     const std::string& dir);
