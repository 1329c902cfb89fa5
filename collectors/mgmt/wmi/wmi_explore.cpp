#include "collectors/mgmt/wmi/wmi_explore.h"

#include <cctype>

namespace {

constexpr size_t kNameMax = 128;
constexpr size_t kWqlMax = 1024;

bool PlainName(const std::string& text, bool backslash) {
  if (text.empty() || text.size() > kNameMax) return false;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '_' || (backslash && c == '\\')) continue;
    return false;
  }
  return true;
}

std::string Lower(const std::string& text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string BadArgs(const char* message) {
  return std::string("{\"ok\":false,\"error\":\"bad_args\",\"message\":\"") + message + "\"}";
}

}  // namespace

int32_t WmiExploreRowCap(int32_t asked) {
  if (asked <= 0) return 25;
  return asked > 200 ? 200 : asked;
}

std::string WmiExploreInputRefusal(const WmiExploreRequest& request) {
  if (!request.wmiNamespace.empty() && !PlainName(request.wmiNamespace, true))
    return BadArgs("That namespace cannot be asked: use letters, digits, underscores and backslashes only (128 at most).");
  if (!request.wmiClass.empty() && !PlainName(request.wmiClass, false))
    return BadArgs("That class cannot be asked: use letters, digits and underscores only (128 at most).");
  if (request.wql.size() > kWqlMax) return BadArgs("That query is too long (1024 characters at most).");
  if (request.wql.find(';') != std::string::npos) return BadArgs("One statement only -- remove the semicolon.");
  const std::string wql = Lower(request.wql);
  const bool eventLog = Lower(request.wmiClass) == "win32_ntlogevent" || wql.find("win32_ntlogevent") != std::string::npos;
  if (eventLog && wql.find(" where ") == std::string::npos)
    return BadArgs("Win32_NTLogEvent needs a WHERE clause -- listing the whole event log would take too long.");
  return std::string();
}

bool WmiExploreJson(const WmiExploreRequest& request, std::string* json) {
  if (!json) return false;
  *json = WmiExploreInputRefusal(request);
  if (json->empty())
    *json = "{\"ok\":false,\"error\":\"wmi_unavailable\",\"message\":\"No WMI enumerator is available in this build.\"}";
  return false;
}
