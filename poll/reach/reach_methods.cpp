// Address test, method lists and ports of the reach check.
#include "poll/reach/reach_methods.h"

#include <algorithm>

bool IsDottedQuadIPv4(const std::string& text) {
  int parts = 0;
  size_t at = 0;
  while (true) {
    size_t digits = 0;
    int value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      if (++digits > 3) return false;
      value = value * 10 + (text[at] - '0');
      ++at;
    }
    if (digits == 0 || value > 255) return false;
    ++parts;
    if (at == text.size()) return parts == 4;
    if (text[at] != '.' || parts == 4) return false;
    ++at;
  }
}

void MergeMethodLists(const std::string& commaText, const std::set<std::string>& names,
                      std::vector<std::string>* out) {
  if (!out) return;
  out->clear();
  std::string name;
  auto flush = [&] {
    if (!name.empty() && !MethodListHas(*out, name)) out->push_back(name);
    name.clear();
  };
  for (const char c : commaText) {
    if (c == ',') {
      flush();
    } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      name += c;
    }
  }
  flush();
  for (const std::string& n : names)
    if (!n.empty() && !MethodListHas(*out, n)) out->push_back(n);
}

bool MethodListHas(const std::vector<std::string>& methods, const std::string& name) {
  return std::find(methods.begin(), methods.end(), name) != methods.end();
}

int PortsForMethods(const std::vector<std::string>& methods, std::vector<int>* out) {
  if (!out) return 0;
  out->clear();
  if (MethodListHas(methods, "wmi")) out->push_back(135);
  if (MethodListHas(methods, "smb")) out->push_back(445);
  if (MethodListHas(methods, "winrm")) {
    out->push_back(5985);
    out->push_back(5986);
  }
  return static_cast<int>(out->size());
}
