// The SNMPv3 parameter texts: writing and parsing the stored lines, checking
// the protocol names, and the SNMP engine's user record. No database work.
#include <strings.h>

#include <map>

#include "inventory/credentials/snmp_credential.h"
#include "service/config/sealed_value.h"

namespace {

struct protocol_name_t {
  const char* name;
  int32_t code;
};

constexpr protocol_name_t kAuthNames[] = {
    {"md5", SnmpUsmParams::kAuthMd5}, {"sha", SnmpUsmParams::kAuthSha1}, {"sha1", SnmpUsmParams::kAuthSha1}};
constexpr protocol_name_t kPrivNames[] = {
    {"des", SnmpUsmParams::kPrivDes}, {"aes", SnmpUsmParams::kPrivAes128}, {"aes128", SnmpUsmParams::kPrivAes128}};

bool IsNone(const std::string& name) { return name.empty() || strcasecmp(name.c_str(), "none") == 0; }

// The code of a known name (any case), 0 for none, -1 for an unknown name.
template <size_t N>
int32_t ProtocolCode(const protocol_name_t (&names)[N], const std::string& name) {
  if (IsNone(name)) return 0;
  for (const protocol_name_t& p : names) {
    if (strcasecmp(p.name, name.c_str()) == 0) return p.code;
  }
  return -1;
}

// name=value lines; a CR before the LF is dropped, later names win.
std::map<std::string, std::string> ParseLines(const std::string& text) {
  std::map<std::string, std::string> lines;
  size_t from = 0;
  while (from <= text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t eq = line.find('=');
    if (!line.empty() && eq != std::string::npos) lines[line.substr(0, eq)] = line.substr(eq + 1);
    WipeString(&line);
    from = end + 1;
  }
  return lines;
}

std::string Take(std::map<std::string, std::string>& lines, const char* name, const char* absent) {
  auto it = lines.find(name);
  return it == lines.end() ? std::string(absent) : it->second;
}

void WipeLines(std::map<std::string, std::string>* lines) {
  for (auto& entry : *lines) WipeString(&entry.second);
}

}  // namespace

void SnmpV3ParamsText(const FiveStringRecord& params, std::string* config, std::string* secret) {
  if (config) {
    *config = "user=" + params.user + "\nauth=" + (params.auth.empty() ? "none" : params.auth) +
              "\npriv=" + (params.priv.empty() ? "none" : params.priv);
  }
  if (secret) *secret = "auth_pass=" + params.authPass + "\npriv_pass=" + params.privPass;
}

void SnmpV3ParamsParse(const std::string& config, const std::string& secret, FiveStringRecord* out) {
  std::map<std::string, std::string> plain = ParseLines(config);
  std::map<std::string, std::string> hidden = ParseLines(secret);
  out->user = Take(plain, "user", "");
  out->auth = Take(plain, "auth", "none");
  out->priv = Take(plain, "priv", "none");
  out->authPass = Take(hidden, "auth_pass", "");
  out->privPass = Take(hidden, "priv_pass", "");
  WipeLines(&hidden);
}

int SnmpV3ParamsCheck(const FiveStringRecord& params, std::string* reason) {
  reason->clear();
  const int32_t auth = ProtocolCode(kAuthNames, params.auth);
  const int32_t priv = ProtocolCode(kPrivNames, params.priv);
  if (auth < 0) {
    *reason = "the SNMPv3 authentication protocol \"" + params.auth + "\" is not supported (md5, sha or none)";
  } else if (priv < 0) {
    *reason = "the SNMPv3 privacy protocol \"" + params.priv + "\" is not supported (des, aes or none)";
  } else if (auth == 0 && priv != 0) {
    *reason = "SNMPv3 privacy (" + params.priv + ") needs an authentication protocol";
  }
  return reason->empty() ? 0 : -1;
}

SnmpUsmParams SnmpV3UserFromParams(const FiveStringRecord& params) {
  SnmpUsmParams usm;
  usm.user = params.user;
  usm.authPassphrase = params.authPass;
  usm.privPassphrase = params.privPass;
  const int32_t auth = ProtocolCode(kAuthNames, params.auth);
  const int32_t priv = ProtocolCode(kPrivNames, params.priv);
  usm.authProtocol = auth < 0 ? SnmpUsmParams::kAuthNone : auth;
  usm.privProtocol = priv < 0 || usm.authProtocol == SnmpUsmParams::kAuthNone ? SnmpUsmParams::kPrivNone : priv;
  return usm;
}
