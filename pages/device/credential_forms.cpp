// The pure texts of the credential and interface forms.
#include "pages/device/credential_forms.h"

#include <cstring>

#include "collect/settings/flat_json.h"
#include "pages/frame/form_read.h"
#include "service/text/json_text.h"

const std::vector<std::string>& ApiMetaFieldNames(const char* kind) {
  static const std::vector<std::string> kNone;
  // The cloud kinds' endpoint members: only a credential may send the
  // cloud requests to a host that is not the provider's.
  static const std::vector<std::string> kAws = {"region", "host", "port"};
  static const std::vector<std::string> kAzure = {"tenant", "subscription", "host", "port",
                                                  "auth_host", "auth_port", "scope"};
  static const std::vector<std::string> kGcp = {"project", "host", "port", "auth_host", "auth_port"};
  static const std::vector<std::string> kHttp = {"kind",      "token_url",    "grant",      "client_id",
                                                 "scope",     "resource",     "username",   "password",
                                                 "login",     "login_header", "user_field", "pass_field",
                                                 "token_from", "inject_header", "ttl"};
  if (!kind) return kNone;
  if (strcmp(kind, "aws") == 0) return kAws;
  if (strcmp(kind, "azure") == 0) return kAzure;
  if (strcmp(kind, "gcp") == 0) return kGcp;
  if (strcmp(kind, "http") == 0) return kHttp;
  return kNone;
}

std::string ApiMetaFromFields(const char* kind, FormFieldReader read, void* context) {
  std::string out = "{";
  for (const std::string& name : ApiMetaFieldNames(kind)) {
    std::string value = read ? read(context, name.c_str()) : std::string();
    if (value.empty()) continue;
    // The flat reader takes a backslash as "the next character is literal",
    // so only quotes and backslashes are marked; control characters become
    // blanks (a stored meta holds no line break).
    std::string encoded;
    for (char c : value) {
      if (c == '"' || c == '\\') encoded += '\\';
      encoded += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    }
    if (out.size() > 1) out += ',';
    out += "\"" + name + "\":\"" + encoded + "\"";
    if (name == "password") value.assign(value.size(), '\0');
  }
  out += '}';
  return out;
}

std::string ApiMetaJsonFields(const char* kind, const std::string& meta) {
  std::string out;
  const bool http = kind && strcmp(kind, "http") == 0;
  for (const std::string& name : ApiMetaFieldNames(kind)) {
    out += ",\"" + name + "\":";
    out += JsonQuote(http && name == "password" ? std::string() : JsonFieldGet(meta, name, ""));
  }
  return out;
}

std::string InterfaceSelectionText(const std::string& posted, int64_t* kept) {
  std::string out;
  int64_t n = 0;
  for (int64_t id : ParseIdList(posted)) {
    if (!out.empty()) out += ',';
    out += std::to_string(id);
    ++n;
  }
  if (kept) *kept = n;
  return out;
}
