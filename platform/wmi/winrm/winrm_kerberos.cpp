// Tickets through MIT Kerberos (libkrb5, GSS-API): krb5_get_init_creds_password
// into a MEMORY: cache, and gss_krb5_ccache_name for the thread's default.
#include "platform/wmi/winrm/winrm_kerberos.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>
#include <krb5.h>

#include <atomic>
#include <cctype>
#include <cstring>

namespace {

std::atomic<unsigned> g_nextCache{1};

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool PlainPart(const std::string& s) {
  if (s.empty() || s.size() > 255) return false;
  for (char c : s)
    if (c == '@' || c == '\\' || c == '/' || static_cast<unsigned char>(c) < 0x21) return false;
  return true;
}

}  // namespace

std::string WinRmKerberosPrincipal(const std::string& user) {
  std::string name, realm;
  const size_t slash = user.find('\\');
  const size_t at = user.find('@');
  if (slash != std::string::npos && at == std::string::npos) {
    realm = user.substr(0, slash);
    name = user.substr(slash + 1);
  } else if (at != std::string::npos && slash == std::string::npos) {
    name = user.substr(0, at);
    realm = user.substr(at + 1);
  } else {
    return std::string();
  }
  if (!PlainPart(name) || !PlainPart(realm)) return std::string();
  return name + "@" + Upper(realm);
}

bool WinRmKerberosRealmKnown(const std::string& principal) {
  const size_t at = principal.find('@');
  if (at == std::string::npos) return false;
  krb5_context ctx = nullptr;
  if (krb5_init_context(&ctx) != 0) return false;
  char* realm = nullptr;
  bool known = false;
  if (krb5_get_default_realm(ctx, &realm) == 0 && realm) {
    known = principal.compare(at + 1, std::string::npos, realm) == 0;
    krb5_free_default_realm(ctx, realm);
  }
  krb5_free_context(ctx);
  return known;
}

int WinRmKerberosTicket(const std::string& principal, const std::string& password, std::string* cache,
                        std::string* why) {
  krb5_context ctx = nullptr;
  if (krb5_init_context(&ctx) != 0) {
    if (why) *why = "the system's Kerberos configuration could not be read";
    return -1;
  }
  const std::string name = "MEMORY:nv-winrm-" + std::to_string(g_nextCache.fetch_add(1));
  krb5_principal client = nullptr;
  krb5_ccache cc = nullptr;
  krb5_creds creds;
  memset(&creds, 0, sizeof creds);
  int rc = -1;
  krb5_error_code e = krb5_parse_name(ctx, principal.c_str(), &client);
  if (e == 0) {
    krb5_get_init_creds_opt* opts = nullptr;
    e = krb5_get_init_creds_opt_alloc(ctx, &opts);
    if (e == 0) {
      e = krb5_get_init_creds_password(ctx, &creds, client, password.c_str(), nullptr, nullptr, 0, nullptr, opts);
      krb5_get_init_creds_opt_free(ctx, opts);
    }
    if (e == KRB5KDC_ERR_PREAUTH_FAILED || e == KRB5KRB_AP_ERR_BAD_INTEGRITY || e == KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN) {
      rc = 1;
    } else if (e == 0 && krb5_cc_resolve(ctx, name.c_str(), &cc) == 0 && krb5_cc_initialize(ctx, cc, client) == 0 &&
               krb5_cc_store_cred(ctx, cc, &creds) == 0) {
      rc = 0;
      if (cache) *cache = name;
    } else if (why) {
      const char* text = krb5_get_error_message(ctx, e);
      *why = std::string("no Kerberos ticket for ") + principal + ": " + (text ? text : "unknown error");
      krb5_free_error_message(ctx, text);
    }
  }
  if (creds.client) krb5_free_cred_contents(ctx, &creds);
  if (cc) krb5_cc_close(ctx, cc);  // a memory cache lives on until destroyed
  if (client) krb5_free_principal(ctx, client);
  krb5_free_context(ctx);
  return rc;
}

void WinRmKerberosDrop(const std::string& cache) {
  if (cache.empty()) return;
  krb5_context ctx = nullptr;
  if (krb5_init_context(&ctx) != 0) return;
  krb5_ccache cc = nullptr;
  if (krb5_cc_resolve(ctx, cache.c_str(), &cc) == 0) krb5_cc_destroy(ctx, cc);
  krb5_free_context(ctx);
}

CWinRmKerberosScope::CWinRmKerberosScope(const std::string& cache) {
  OM_uint32 minor = 0;
  set_ = !cache.empty() && gss_krb5_ccache_name(&minor, cache.c_str(), nullptr) == GSS_S_COMPLETE;
}

CWinRmKerberosScope::~CWinRmKerberosScope() {
  OM_uint32 minor = 0;
  if (set_) gss_krb5_ccache_name(&minor, nullptr, nullptr);  // the thread's default again
}
