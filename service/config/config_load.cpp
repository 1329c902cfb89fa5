// CNVConfig::Load: reading norvand.cnf whole into the record. A file that is
// missing from the data home may be taken from the probe data home, but only
// when it is a probe's configuration that passes the ownership check.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "service/config/config.h"
#include "service/config/config_file.h"
#include "service/config/config_format.h"
#include "service/config/config_peek.h"
#include "service/datahome/data_home.h"
#include "service/config/sealed_value_key.h"

namespace {

void SetDefaultPath(CStringBuffer* b, const std::string& home, const char* name, size_t max) {
  if (b->Length() > 0) return;
  std::string p = DataHomeJoin(home, name);
  if (p.size() <= max) b->Assign(p.data(), static_cast<int32_t>(p.size()));
}

}  // namespace

int CNVConfig::Load() {
  if (path.Length() == 0) return -1;
  readOk = 0;
  keysRead = 0;
  readError = 0;
  probeFileNote.clear();

  bool missing = false;
  int statError = 0;
  struct stat st;
  if (stat(path.CStr(), &st) != 0) {
    statError = errno;
    if (statError == ENOENT || statError == ENOTDIR) {
      missing = true;
      char probe[kDataHomeMax + 1];
      ProbeDataHome(probe, sizeof probe, false);
      if (probe[0]) {
        std::string probeCnf = DataHomeJoin(probe, "norvand.cnf");
        if (PathProbe(probeCnf.c_str()) == 1 && ProbeConfigUsable(probe, probeCnf, &probeFileNote)) {
          path.Assign(probeCnf.data(), static_cast<int32_t>(probeCnf.size()));
          missing = false;
          statError = 0;
        }
      }
    }
  }

  CStringBuffer file;
  if (ConfigFileReadable(path.CStr())) {
    if (file.ReadFile(path.CStr()) < 0) {
      readError = ConfigOpenErrorCode(path.CStr());
    } else {
      readOk = 1;
      dbconfirmed = 0;
      pendingSecrets = 0;
      unusableSecrets = 0;
      wwwsslpkeyppSeen = 0;
      flowGiven = 0;
      retentionBad = 0;
      retentionText[0] = 0;
      sslcertsource = 0;
      sslkeypath.Free();
      sslchainpath.Free();
      sslstorespec.Free();
      sslpasswordStored.Free();
      WipeBuffer(&sslpassword);
      logmaxmbGiven = 0;
      enrollexpires = 0;
      weblogtlsMode = 0;
      weblogtlsUnknown = 0;
      weblogtls.Free();
      ConfigForEachRecord(&file, OnKey, this);
      WipeBuffer(&file);  // it may hold a password written in plain text
    }
  } else if (!missing) {
    readError = statError == 0 ? ConfigOpenErrorCode(path.CStr()) : static_cast<uint32_t>(statError);
  }

  if (pendingSecrets != 0 && CredentialKeyLoaded()) OpenSealedSecrets(true);

  char home[kDataHomeMax + 1];
  DataHomeGet(home, sizeof home);
  SetDefaultPath(&dbpath, home, "mynv.db", 405);
  SetDefaultPath(&logpath, home, "logs/norvanapp.log", 421);
  SetDefaultPath(&logdbpath, home, "logs/norvanapplog.db", 421);
  return readOk ? 0 : -1;
}
