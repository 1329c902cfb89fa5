// The configuration check, restore and load of the control panel's start.
#include "controlpanel/config_load.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "controlpanel/widgets/message_box.h"
#include "service/config/config.h"
#include "service/config/config_file.h"
#include "service/datahome/credential_key_file.h"
#include "service/datahome/data_home.h"

namespace {

struct CFd {
  int fd = -1;
  ~CFd() {
    if (fd >= 0) close(fd);
  }
};

// The backup copied to the path through a temporary file in the same
// folder, synced, then renamed over: a failure leaves no partial file.
bool RestoreFromBackup(const std::string& path, const std::string& backup) {
  CFd in;
  in.fd = open(backup.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in.fd < 0) return false;
  const std::string temp = path + ".restore";
  unlink(temp.c_str());
  CFd out;
  out.fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out.fd < 0) return false;
  bool ok = true;
  char block[65536];
  for (;;) {
    const ssize_t n = read(in.fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(out.fd, block + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  if (ok && fsync(out.fd) != 0) ok = false;
  if (close(out.fd) != 0) ok = false;
  out.fd = -1;
  if (ok && rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) unlink(temp.c_str());
  return ok;
}

}  // namespace

int LoadServiceConfigWithBackup(CNVConfig& config, std::string* message) {
  message->clear();
  const std::string path = config.path.CStr();
  if (path.empty()) return kConfigCheckQuiet;
  const std::string backup = path + ".bak";
  struct stat st;
  int statError = 0;
  if (stat(path.c_str(), &st) != 0) {
    statError = errno;
    if (statError == ENOENT || statError == ENOTDIR) {
      if (!ConfigFileReadable(backup.c_str())) return kConfigCheckQuiet;
      if (RestoreFromBackup(path, backup)) {
        *message = path + " was missing: it was restored from " + backup + " (the backup is one save behind)";
        return kConfigCheckRestored;
      }
      *message = path + " was missing and could not be restored from " + backup;
      return kConfigCheckNotRestored;
    }
  }
  if (ConfigFileReadable(path.c_str())) return kConfigCheckQuiet;
  const unsigned error = statError == 0 ? ConfigOpenErrorCode(path.c_str()) : unsigned(statError);
  char number[96];
  snprintf(number, sizeof number, "%u: %s", error, strerror(int(error)));
  *message = path + " exists but cannot be read (error " + number + "): it was not replaced";
  if (ConfigBackupExists(path.c_str())) *message += " from " + backup;
  *message += " -- check that this account can read it";
  return kConfigCheckUnreadable;
}

const char* ConfigCheckAdvice(int result) {
  switch (result) {
    case kConfigCheckRestored:
      return ".\n\nCheck the settings (General Settings) before starting the service.";
    case kConfigCheckNotRestored:
      return ".\n\nThe control panel starts on the defaults; finish the Quick Start.";
    case kConfigCheckUnreadable:
      return ".\n\nClose the control panel, make the file readable, and open it again: until then it shows the "
             "defaults, not the server's settings.";
  }
  return "";
}

int ConfigCheckBoxKind(int result) { return result == kConfigCheckRestored ? kMessageInfo : kMessageWarning; }

int LoadPanelConfiguration(CNVConfig& config, std::string* boxText) {
  boxText->clear();
  char home[kDataHomeMax + 1];
  EnsureDataHome(home);
  char path[782];
  if (snprintf(path, sizeof path, "%s%s%s", home, home[0] ? "/" : "", "norvand.cnf") >= int(sizeof path)) path[0] = 0;
  config.path.Assign(path, int32_t(strlen(path)));
  std::string message;
  const int result = LoadServiceConfigWithBackup(config, &message);
  if (result != kConfigCheckQuiet) *boxText = message + ConfigCheckAdvice(result);
  config.Load();
  InstallCredentialKeyFileProvider();
  config.OpenSealedSecrets(true);
  return result;
}
