// libldap calls for the directory sign-in: one handle, synchronous calls,
// certificate checks demanded on every TLS session.
#include "platform/net/ldap_client.h"

#include <ldap.h>
#include <sys/time.h>

#include <cstring>

namespace {

// Copies a process-wide text option onto the session; true when done or unset.
bool CopyGlobalText(LDAP* ld, int option) {
  char* value = nullptr;
  if (ldap_get_option(nullptr, option, &value) != LDAP_OPT_SUCCESS) return false;
  if (!value) return true;
  const bool ok = ldap_set_option(ld, option, value) == LDAP_OPT_SUCCESS;
  ldap_memfree(value);
  return ok;
}

}  // namespace

CLdapSession::~CLdapSession() { Close(); }

void CLdapSession::Close() {
  if (ld_) ldap_unbind_ext_s(ld_, nullptr, nullptr);
  ld_ = nullptr;
}

int CLdapSession::Open(const std::string& host, int port, bool tls) {
  Close();
  if (host.empty() || port <= 0 || port > 65535) return -1;
  for (char c : host) {
    // A host text that would change the URL's meaning is no host.
    if (c == '/' || c == '?' || c == '#' || c == '@' || c == ' ' || static_cast<unsigned char>(c) < 0x21) return -1;
  }
  const bool literal6 = host.find(':') != std::string::npos && host[0] != '[';
  const std::string url = std::string(tls ? "ldaps://" : "ldap://") + (literal6 ? "[" + host + "]" : host) + ":" +
                          std::to_string(port);
  LDAP* ld = nullptr;
  if (ldap_initialize(&ld, url.c_str()) != LDAP_SUCCESS || !ld) return -1;
  ld_ = ld;
  if (tls) {
    // The session's own TLS context demands a valid certificate whatever
    // ldap.conf says; its trust anchors are the process-wide ones (ldap.conf
    // TLS_CACERT/TLS_CACERTDIR, else the system's trust store).
    bool ok = CopyGlobalText(ld_, LDAP_OPT_X_TLS_CACERTFILE) && CopyGlobalText(ld_, LDAP_OPT_X_TLS_CACERTDIR);
    int demand = LDAP_OPT_X_TLS_DEMAND;
    int isServer = 0;
    if (!ok || ldap_set_option(ld_, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand) != LDAP_OPT_SUCCESS ||
        ldap_set_option(ld_, LDAP_OPT_X_TLS_NEWCTX, &isServer) != LDAP_OPT_SUCCESS) {
      Close();
      return -1;
    }
  }
  return 0;
}

int CLdapSession::Connect(int timeoutSeconds) {
  if (!ld_) return LDAP_PARAM_ERROR;
  int version = LDAP_VERSION3;
  int limit = timeoutSeconds;
  timeval tv{timeoutSeconds, 0};
  int off = 0;
  ldap_set_option(ld_, LDAP_OPT_PROTOCOL_VERSION, &version);
  ldap_set_option(ld_, LDAP_OPT_TIMELIMIT, &limit);
  ldap_set_option(ld_, LDAP_OPT_NETWORK_TIMEOUT, &tv);
  ldap_set_option(ld_, LDAP_OPT_TIMEOUT, &tv);
  ldap_set_option(ld_, LDAP_OPT_REFERRALS, &off);  // never carry the password to another server
  return ldap_connect(ld_);
}

int CLdapSession::SimpleBind(const std::string& name, const std::string& password) {
  if (!ld_) return LDAP_PARAM_ERROR;
  berval cred;
  cred.bv_val = const_cast<char*>(password.data());
  cred.bv_len = password.size();
  return ldap_sasl_bind_s(ld_, name.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
}

int CLdapSession::FirstEntryValues(const std::string& base, Scope scope, const std::string& filter,
                                   const char* attribute, int timeoutSeconds, std::vector<std::string>* values) {
  if (values) values->clear();
  if (!ld_ || !attribute) return LDAP_PARAM_ERROR;
  char* attrs[2] = {const_cast<char*>(attribute), nullptr};
  timeval tv{timeoutSeconds, 0};
  LDAPMessage* result = nullptr;
  const int rc = ldap_search_ext_s(ld_, base.c_str(), scope == kScopeBase ? LDAP_SCOPE_BASE : LDAP_SCOPE_SUBTREE,
                                   filter.c_str(), attrs, 0, nullptr, nullptr, &tv, 0, &result);
  if (rc != LDAP_SUCCESS) {
    if (result) ldap_msgfree(result);
    return rc;
  }
  LDAPMessage* entry = ldap_first_entry(ld_, result);
  if (entry && values) {
    berval** vals = ldap_get_values_len(ld_, entry, attribute);
    if (vals) {
      for (int i = 0; vals[i]; ++i) values->emplace_back(vals[i]->bv_val, vals[i]->bv_len);
      ldap_value_free_len(vals);
    }
  }
  ldap_msgfree(result);
  return 0;
}

int CLdapSession::OpenDefault() {
  Close();
  char* uri = nullptr;
  if (ldap_get_option(nullptr, LDAP_OPT_URI, &uri) != LDAP_OPT_SUCCESS || !uri) return -1;
  const bool configured = uri[0] != 0;
  ldap_memfree(uri);
  if (!configured) return -1;
  LDAP* ld = nullptr;
  if (ldap_initialize(&ld, nullptr) != LDAP_SUCCESS || !ld) return -1;
  ld_ = ld;
  return 0;
}

int CLdapSession::Search(const std::string& base, Scope scope, const std::string& filter,
                         const std::vector<std::string>& attributes, int sizeLimit, int timeoutSeconds,
                         std::vector<Entry>* entries) {
  if (entries) entries->clear();
  if (!ld_) return LDAP_PARAM_ERROR;
  std::vector<char*> attrs;
  for (const std::string& a : attributes) attrs.push_back(const_cast<char*>(a.c_str()));
  attrs.push_back(nullptr);
  timeval tv{timeoutSeconds, 0};
  int limit = sizeLimit > 0 ? sizeLimit : 0;
  ldap_set_option(ld_, LDAP_OPT_SIZELIMIT, &limit);
  LDAPMessage* result = nullptr;
  const int rc = ldap_search_ext_s(ld_, base.c_str(), scope == kScopeBase ? LDAP_SCOPE_BASE : LDAP_SCOPE_SUBTREE,
                                   filter.c_str(), attrs.data(), 0, nullptr, nullptr,
                                   timeoutSeconds > 0 ? &tv : nullptr, limit, &result);
  if (rc != LDAP_SUCCESS && rc != LDAP_TIMELIMIT_EXCEEDED && rc != LDAP_SIZELIMIT_EXCEEDED) {
    if (result) ldap_msgfree(result);
    return rc;
  }
  for (LDAPMessage* e = result ? ldap_first_entry(ld_, result) : nullptr; e && entries; e = ldap_next_entry(ld_, e)) {
    Entry entry;
    for (const std::string& a : attributes) {
      berval** vals = ldap_get_values_len(ld_, e, a.c_str());
      if (!vals) continue;
      if (vals[0]) entry[a] = std::string(vals[0]->bv_val, vals[0]->bv_len);
      ldap_value_free_len(vals);
    }
    entries->push_back(std::move(entry));
  }
  if (result) ldap_msgfree(result);
  return rc;
}
