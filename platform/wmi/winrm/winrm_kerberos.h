// Kerberos tickets of the WS-Management backend: a WMI credential whose
// user is in the system Kerberos configuration's default realm gets a
// ticket-granting ticket from its password into a memory credential cache
// of its own (the password is not kept there), which libcurl's Negotiate
// (GSS-API) uses on the calling thread while a scope holds it.
#pragma once

#include <string>

// The Kerberos principal of a user text: "DOMAIN\user" and "user@domain"
// give "user@DOMAIN" (the realm in upper case); "" for a plain name.
std::string WinRmKerberosPrincipal(const std::string& user);

// Whether the system's Kerberos configuration has the principal's realm as
// its default realm.
bool WinRmKerberosRealmKnown(const std::string& principal);

// A ticket-granting ticket for principal from password into a new memory
// cache: 0 with *cache (its name), 1 when the password was refused, -1 with
// *why when no ticket came (the realm's KDC did not answer, ...).
int WinRmKerberosTicket(const std::string& principal, const std::string& password, std::string* cache,
                        std::string* why);
// Removes a cache WinRmKerberosTicket made.
void WinRmKerberosDrop(const std::string& cache);

// Points the calling thread's GSS-API at a cache while it lives.
class CWinRmKerberosScope {
 public:
  explicit CWinRmKerberosScope(const std::string& cache);
  ~CWinRmKerberosScope();
  CWinRmKerberosScope(const CWinRmKerberosScope&) = delete;
  CWinRmKerberosScope& operator=(const CWinRmKerberosScope&) = delete;

 private:
  bool set_ = false;
};
