// norvand-firstconfig: the first norvand.cnf of a fresh machine, for the
// README's run command. When the data home holds no norvand.cnf yet, writes
// a minimal one through the configuration writer: the SQLite database in the
// data home, HTTPS on 8443, the database confirmed. An existing file is never
// touched. No password or key is written: the file holds none.
#include <cstdio>
#include <string>

#include "service/config/config.h"
#include "service/datahome/data_home.h"

int main() {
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
    return present < 0 ? 1 : 0;
  }
  CNVConfig config;
  config.path.Assign(path.data(), static_cast<int32_t>(path.size()));
  config.dbtype = 1;
  const std::string db = DataHomeJoin(home, "mynv.db");
  config.dbpath.Assign(db.data(), static_cast<int32_t>(db.size()));
  config.httpsport = 8443;
  config.dbconfirmed = 1;
  if (config.Save() != 0) {
    fprintf(stderr, "norvand-firstconfig: %s could not be written: %s\n", path.c_str(), config.saveError.c_str());
    return 1;
  }
  printf("norvand-firstconfig: wrote %s (SQLite database %s, HTTPS port 8443)\n", path.c_str(), db.c_str());
  return 0;
}
