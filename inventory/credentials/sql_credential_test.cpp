// The SQL credential test on an access object of its own.
#include "inventory/credentials/sql_credential_test.h"

#include <memory>

#include "inventory/credentials/user_credential.h"
#include "storage/dbu/dbu.h"

void SqlCredentialTest(const std::string& host, const UserCredential& cred, CredentialTestResult* out) {
  SqlCredentialTestAtPort(host, 3306, cred, out);
}

void SqlCredentialTestAtPort(const std::string& host, int32_t port, const UserCredential& cred,
                             CredentialTestResult* out) {
  if (!out) return;
  out->ok = false;
  out->status.clear();
  out->message.clear();
  if (host.empty()) {
    out->status = "no_response";
    out->message = "no host address";
    return;
  }
  std::unique_ptr<CDBU> db(new CDBU(CDBU::kMysql));
  db->SetPort(port);
  db->SetLoginTimeout(3);
  // A user or password over the length limit is replaced by an empty text.
  db->SetCredentials(cred.user.c_str(), cred.password.c_str());
  if (db->ConnectToDBServer(host.c_str()) != 0) {
    out->status = "no_response";
    out->message = "connection failed (credentials, port 3306 reachability, or server down)";
    return;
  }
  db->DisconnectFromDBServer();
  out->ok = true;
  out->status = "ok";
  out->message = "MySQL/MariaDB accepted the connection";
}
