// norvand-firstconfig: the first norvand.cnf of a fresh machine, for the
// README's run command and for a node without a desktop. When the data home
// holds no norvand.cnf yet, writes a minimal one through the configuration
// writer: by default the SQLite database in the data home; with --mariadb,
// a MariaDB (or Galera) database at the addresses given, its password read
// from standard input and sealed under the data home's credential key
// (made there when missing); HTTPS on 8443 and the database confirmed
// either way. An existing file is never touched, and a password is never
// taken from the command line.
//   norvand-firstconfig
//   norvand-firstconfig --mariadb DBADDR DBUSER DBNAME   (password on stdin)
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "service/config/config.h"
#include "service/config/sealed_value_key.h"
#include "service/datahome/credential_key_file_store.h"
#include "service/datahome/data_home.h"
#include "storage/dialects/mysql_address_list.h"

namespace {

void Set(CStringBuffer& field, const std::string& text) {
  field.Assign(text.data(), static_cast<int32_t>(text.size()));
}

int Usage() {
  fprintf(stderr,
          "usage: norvand-firstconfig\n"
          "       norvand-firstconfig --mariadb DBADDR DBUSER DBNAME   (the database password on standard input)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const bool mariadb = argc == 5 && strcmp(argv[1], "--mariadb") == 0;
  if (argc != 1 && !mariadb) return Usage();
  std::string password;
  if (mariadb) {
    std::vector<nv_mysql_address_t> list;
    std::string why;
    if (ParseMysqlAddressList(argv[2], &list, &why) != 0) {
      fprintf(stderr, "norvand-firstconfig: DBADDR: %s\n", why.c_str());
      return 2;
    }
    if (!*argv[3] || !*argv[4]) {
      fprintf(stderr, "norvand-firstconfig: DBUSER and DBNAME must not be empty\n");
      return 2;
    }
    if (!std::getline(std::cin, password) || password.empty()) {
      fprintf(stderr, "norvand-firstconfig: no database password on standard input (one line)\n");
      return 2;
    }
  }
  char home[kDataHomeMax + 1];
  EnsureDataHome(home);
  if (!home[0]) {
    fprintf(stderr, "norvand-firstconfig: the data home could not be resolved\n");
    return 1;
  }
  const std::string path = DataHomeJoin(home, "norvand.cnf");
  const int present = PathProbe(path.c_str());
  if (present != 0) {
    if (present < 0) fprintf(stderr, "norvand-firstconfig: %s could not be checked\n", path.c_str());
    if (present > 0 && mariadb)
      fprintf(stderr, "norvand-firstconfig: %s exists already and was not changed\n", path.c_str());
    return present < 0 || mariadb ? 1 : 0;
  }
  CNVConfig config;
  Set(config.path, path);
  config.httpsport = 8443;
  config.dbconfirmed = 1;
  std::string said;
  if (mariadb) {
    const std::string keyFolder = DataHomeJoin(home, "data");
    mkdir(keyFolder.c_str(), 0700);
    if (!CredentialKeyLoad(DataHomeJoin(keyFolder.c_str(), "dat.bin"), true)) {
      fprintf(stderr, "norvand-firstconfig: the credential key %s/dat.bin could not be made or read\n",
              keyFolder.c_str());
      return 1;
    }
    config.dbtype = 2;
    Set(config.dbaddr, argv[2]);
    config.dbport = 3306;
    Set(config.dbuser, argv[3]);
    Set(config.dbpass, password);
    Set(config.dbname, argv[4]);
    config.httpport = 0;
    said = std::string("MariaDB database ") + argv[4] + " at " + argv[2] + ", its password sealed";
  } else {
    config.dbtype = 1;
    const std::string db = DataHomeJoin(home, "mynv.db");
    Set(config.dbpath, db);
    said = "SQLite database " + db;
  }
  const int rc = config.Save();
  if (mariadb) CredentialKeyWipe();
  password.assign(password.size(), '\0');
  if (rc != 0) {
    fprintf(stderr, "norvand-firstconfig: %s could not be written: %s%s\n", path.c_str(), config.saveError.c_str(),
            config.sealError.c_str());
    return 1;
  }
  printf("norvand-firstconfig: wrote %s (%s, HTTPS port 8443)\n", path.c_str(), said.c_str());
  return 0;
}
