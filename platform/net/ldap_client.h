// A directory (LDAP) client session over OpenLDAP's libldap, the stand-in for
// the system's LDAP client: open plain or over TLS (the server's certificate
// and name are always checked against the system's trust store), connect
// within a time-out, simple bind, and read one attribute of the first entry
// of a search. One session per sign-in attempt; not shared between threads.
// Not here: bind names, filters or what the groups mean.
#pragma once

#include <map>
#include <string>
#include <vector>

struct ldap;

class CLdapSession {
 public:
  enum Scope : int { kScopeBase = 0, kScopeSubtree = 2 };

  CLdapSession() = default;
  ~CLdapSession();
  CLdapSession(const CLdapSession&) = delete;
  CLdapSession& operator=(const CLdapSession&) = delete;

  // 0 a session exists (nothing is sent yet); -1 none could be made.
  int Open(const std::string& host, int port, bool tls);
  // A session to the library's configured default server (ldap.conf URI);
  // -1 when none is configured or it cannot be made.
  int OpenDefault();
  // Protocol version 3, the server-side time limit and the network time-out,
  // then connects (TLS handshake included). The LDAP result code: 0 connected.
  int Connect(int timeoutSeconds);
  // The LDAP result code of a simple bind: 0 accepted.
  int SimpleBind(const std::string& name, const std::string& password);
  // Values of attribute in the first entry the search returns, in the
  // server's order; 0, or the LDAP result code of a failed search.
  int FirstEntryValues(const std::string& base, Scope scope, const std::string& filter, const char* attribute,
                       int timeoutSeconds, std::vector<std::string>* values);
  // One entry of a search: attribute -> its first value.
  using Entry = std::map<std::string, std::string>;
  // Entries of a search for the attributes, at most sizeLimit (0: the
  // server's limit). The LDAP result code; time and size limits exceeded
  // (3, 4) keep the entries received, any other failure gives none.
  int Search(const std::string& base, Scope scope, const std::string& filter,
             const std::vector<std::string>& attributes, int sizeLimit, int timeoutSeconds,
             std::vector<Entry>* entries);
  void Close();

 private:
  ldap* ld_ = nullptr;
};
