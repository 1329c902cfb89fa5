// nv_cluster_config: writes norvand.cnf into a data home for the failover
// run of bench/cluster/failover.sh, as the control panel's Quick Start
// would on one node: MariaDB at the given addresses, the password sealed
// under the data home's credential key (made there, data/dat.bin, when
// missing), HTTPS on 8443, the database confirmed. The password is read
// from the environment (NV_CLUSTER_DB_PASSWORD), never from the command line.
//   nv_cluster_config DATA_HOME DBADDR DBUSER DBNAME
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "service/config/config.h"
#include "service/config/sealed_value_key.h"
#include "service/datahome/credential_key_file_store.h"

namespace {

void Set(CStringBuffer& field, const char* text) { field.Assign(text, static_cast<int32_t>(strlen(text))); }

}  // namespace

int main(int argc, char** argv) {
  const char* password = getenv("NV_CLUSTER_DB_PASSWORD");
  if (argc != 5 || !password) {
    fprintf(stderr, "usage: NV_CLUSTER_DB_PASSWORD=... nv_cluster_config DATA_HOME DBADDR DBUSER DBNAME\n");
    return 2;
  }
  const std::string home = argv[1];
  mkdir((home + "/data").c_str(), 0700);
  if (!CredentialKeyLoad(home + "/data/dat.bin", true)) {
    fprintf(stderr, "nv_cluster_config: the credential key %s/data/dat.bin could not be made or read\n", home.c_str());
    return 1;
  }
  CNVConfig c;
  const std::string path = home + "/norvand.cnf";
  Set(c.path, path.c_str());
  c.dbtype = 2;
  Set(c.dbaddr, argv[2]);
  c.dbport = 3306;
  Set(c.dbuser, argv[3]);
  Set(c.dbpass, password);
  Set(c.dbname, argv[4]);
  c.httpsport = 8443;
  c.httpport = 0;
  c.dbconfirmed = 1;
  const int rc = c.Save();
  CredentialKeyWipe();
  if (rc != 0) {
    fprintf(stderr, "nv_cluster_config: %s could not be written: %s%s\n", path.c_str(), c.saveError.c_str(),
            c.sealError.c_str());
    return 1;
  }
  printf("nv_cluster_config: wrote %s (MariaDB at %s, the password sealed)\n", path.c_str(), argv[2]);
  return 0;
}
