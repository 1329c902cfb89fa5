// ssh_known_hosts read, checked and rewritten whole under the process's lock.
#include "collectors/mgmt/ssh/ssh_known_hosts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <mutex>

#include "service/datahome/data_home.h"
#include "service/log/log.h"

namespace {

std::mutex g_knownHostsLock;

std::string KnownHostsPath() {
  char home[PATH_MAX] = {0};
  DataHomeGet(home, sizeof home);
  if (!home[0]) return {};
  return DataHomeJoin(home, "ssh_known_hosts");
}

std::string Base64NoPad(const unsigned char* data, size_t size) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < size; i += 3) {
    uint32_t v = uint32_t{data[i]} << 16;
    if (i + 1 < size) v |= uint32_t{data[i + 1]} << 8;
    if (i + 2 < size) v |= data[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    if (i + 1 < size) out.push_back(kAlphabet[(v >> 6) & 63]);
    if (i + 2 < size) out.push_back(kAlphabet[v & 63]);
  }
  return out;
}

std::string Fingerprint(LIBSSH2_SESSION* session) {
  const char* hash = libssh2_hostkey_hash(session, LIBSSH2_HOSTKEY_HASH_SHA256);
  if (!hash) return {};
  return "SHA256:" + Base64NoPad(reinterpret_cast<const unsigned char*>(hash), 32);
}

int KnownHostKeyType(int hostKeyType) {
  switch (hostKeyType) {
    case LIBSSH2_HOSTKEY_TYPE_RSA: return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
    case LIBSSH2_HOSTKEY_TYPE_DSS: return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
    case LIBSSH2_HOSTKEY_TYPE_ED25519: return LIBSSH2_KNOWNHOST_KEY_ED25519;
    default: return LIBSSH2_KNOWNHOST_KEY_UNKNOWN;
  }
}

// The store read from the file (an empty one when there is no file yet).
LIBSSH2_KNOWNHOSTS* ReadKnownHosts(LIBSSH2_SESSION* session, const std::string& path, bool* ok) {
  LIBSSH2_KNOWNHOSTS* hosts = libssh2_knownhost_init(session);
  *ok = hosts != nullptr;
  if (!hosts || path.empty()) {
    *ok = false;
    return hosts;
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) || libssh2_knownhost_readfile(hosts, path.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH) < 0)
      *ok = false;
  }
  return hosts;
}

}  // namespace

std::string SshHostKeyChangedText(const std::string& host, int port, const std::string& fingerprint) {
  return "the SSH host key of " + host + ":" + std::to_string(port) + " changed (now " + fingerprint +
         "); if that is expected, remove its line from ssh_known_hosts in the data home";
}

int SshHostKeyCheck(LIBSSH2_SESSION* session, const std::string& host, int port, std::string* fingerprint) {
  size_t length = 0;
  int type = 0;
  const char* key = libssh2_session_hostkey(session, &length, &type);
  if (!key || length == 0) return -2;
  *fingerprint = Fingerprint(session);
  std::lock_guard<std::mutex> lock(g_knownHostsLock);
  bool ok = false;
  LIBSSH2_KNOWNHOSTS* hosts = ReadKnownHosts(session, KnownHostsPath(), &ok);
  if (!ok) {
    if (hosts) libssh2_knownhost_free(hosts);
    return -2;
  }
  libssh2_knownhost* found = nullptr;
  const int rc = libssh2_knownhost_checkp(hosts, host.c_str(), port, key, length,
                                          LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW, &found);
  libssh2_knownhost_free(hosts);
  if (rc == LIBSSH2_KNOWNHOST_CHECK_MATCH) return 0;
  if (rc == LIBSSH2_KNOWNHOST_CHECK_MISMATCH) return -1;
  if (rc == LIBSSH2_KNOWNHOST_CHECK_NOTFOUND) return 1;
  return -2;
}

bool SshHostKeyRecord(LIBSSH2_SESSION* session, const std::string& host, int port) {
  size_t length = 0;
  int type = 0;
  const char* key = libssh2_session_hostkey(session, &length, &type);
  const std::string path = KnownHostsPath();
  if (!key || path.empty()) return false;
  std::lock_guard<std::mutex> lock(g_knownHostsLock);
  bool ok = false;
  LIBSSH2_KNOWNHOSTS* hosts = ReadKnownHosts(session, path, &ok);
  if (!ok) {
    if (hosts) libssh2_knownhost_free(hosts);
    return false;
  }
  const std::string name = "[" + host + "]:" + std::to_string(port);
  int added = libssh2_knownhost_addc(hosts, name.c_str(), nullptr, key, length, nullptr, 0,
                                     LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW |
                                         KnownHostKeyType(type),
                                     nullptr);
  // Written beside and moved over, mode 0600 whatever the umask.
  std::string text;
  libssh2_knownhost* entry = nullptr;
  libssh2_knownhost* previous = nullptr;
  while (added == 0 && libssh2_knownhost_get(hosts, &entry, previous) == 0) {
    char line[16384];
    size_t outLength = 0;
    if (libssh2_knownhost_writeline(hosts, entry, line, sizeof line, &outLength, LIBSSH2_KNOWNHOST_FILE_OPENSSH) ==
        0)
      text.append(line, outLength);
    previous = entry;
  }
  libssh2_knownhost_free(hosts);
  if (added != 0) return false;
  const std::string temp = path + ".new";
  unlink(temp.c_str());
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
  close(fd);
  if (!written || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  LogPrintf("[ssh] host key of %s:%d recorded (%s)\n", host.c_str(), port, Fingerprint(session).c_str());
  return true;
}
