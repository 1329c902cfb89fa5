// Identity files: private writes, whole reads, the pair check and the
// interrupted renewal.
#include "probes/agent/agent_identity.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files/owned_fd.h"
#include "probes/link/probe_x509.h"

std::string DataFilePath(const std::string& folder, const char* name) {
  return folder.empty() ? std::string(name) : folder + "/" + name;
}

bool ReadWholeFile(const std::string& path, std::string* out) {
  out->clear();
  COwnedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return false;
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buffer, static_cast<size_t>(n));
  }
}

int WritePrivateFile(const std::string& path, const std::string& bytes, std::string* why) {
  const std::string temporary = path + ".tmp";
  unlink(temporary.c_str());
  COwnedFd fd(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.Valid()) {
    *why = temporary + " could not be created: " + strerror(errno);
    return 1;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd.Get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *why = temporary + " could not be written: " + strerror(errno);
      fd.Reset();
      unlink(temporary.c_str());
      return 1;
    }
    done += static_cast<size_t>(n);
  }
  if (fsync(fd.Get()) != 0) {
    *why = temporary + " could not be flushed: " + strerror(errno);
    fd.Reset();
    unlink(temporary.c_str());
    return 1;
  }
  if (fd.Close() != 0) {
    *why = temporary + " could not be closed: " + strerror(errno);
    unlink(temporary.c_str());
    return 1;
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    *why = path + " could not be replaced: " + strerror(errno);
    unlink(temporary.c_str());
    return 1;
  }
  return 0;
}

CProbeIdentity::~CProbeIdentity() { Reset(nullptr, nullptr); }

void CProbeIdentity::Reset(X509* cert, EVP_PKEY* key) {
  X509_free(cert_);
  EVP_PKEY_free(key_);
  cert_ = cert;
  key_ = key;
}

int LoadClientPair(const std::string& folder, const char* certName, const char* keyName, CProbeIdentity* out,
                   std::string* why) {
  std::string certPem, keyPem;
  if (!ReadWholeFile(DataFilePath(folder, certName), &certPem)) {
    *why = std::string(certName) + " could not be read";
    return 1;
  }
  if (!ReadWholeFile(DataFilePath(folder, keyName), &keyPem)) {
    *why = std::string(keyName) + " could not be read";
    return 1;
  }
  X509* cert = X509FromPem(certPem.data(), static_cast<long>(certPem.size()));
  if (!cert) {
    *why = std::string(certName) + " is not a PEM certificate";
    return 1;
  }
  EVP_PKEY* key = PrivateKeyFromPem(keyPem.data(), static_cast<long>(keyPem.size()));
  OPENSSL_cleanse(keyPem.data(), keyPem.size());
  if (!key) {
    X509_free(cert);
    *why = std::string(keyName) + " is not a PEM private key";
    return 1;
  }
  if (X509_check_private_key(cert, key) != 1) {
    X509_free(cert);
    EVP_PKEY_free(key);
    *why = std::string(keyName) + " is not the key of " + certName;
    return 1;
  }
  out->Reset(cert, key);
  return 0;
}

bool ReadProbeGuid(const std::string& folder, std::string* guid) {
  if (!ReadWholeFile(DataFilePath(folder, kGuidFile), guid)) return false;
  while (!guid->empty() && (guid->back() == '\r' || guid->back() == '\n')) guid->pop_back();
  return true;
}

bool FinishInterruptedRenewal(const std::string& folder, std::string* line) {
  line->clear();
  const std::string certNew = DataFilePath(folder, "probe_client.pem.new");
  const std::string keyNew = DataFilePath(folder, "probe_client.key.new");
  struct stat st;
  if (stat(certNew.c_str(), &st) != 0) {
    if (stat(keyNew.c_str(), &st) == 0) {
      unlink(keyNew.c_str());
      *line = "[agent] a renewal's leftover probe_client.key.new was deleted";
    }
    return false;
  }
  CProbeIdentity pair;
  std::string why;
  const std::string keyPath = DataFilePath(folder, kClientKeyFile);
  const std::string certPath = DataFilePath(folder, kClientCertFile);
  if (LoadClientPair(folder, "probe_client.pem.new", "probe_client.key.new", &pair, &why) == 0) {
    if (rename(keyNew.c_str(), keyPath.c_str()) == 0 && rename(certNew.c_str(), certPath.c_str()) == 0) {
      *line = "[agent] an interrupted certificate renewal was finished: the new identity is in place";
      return true;
    }
  } else if (LoadClientPair(folder, "probe_client.pem.new", kClientKeyFile, &pair, &why) == 0) {
    // The key was renamed already: only the certificate is left to move.
    unlink(keyNew.c_str());
    if (rename(certNew.c_str(), certPath.c_str()) == 0) {
      *line = "[agent] an interrupted certificate renewal was finished: the new identity is in place";
      return true;
    }
  }
  unlink(certNew.c_str());
  unlink(keyNew.c_str());
  *line = "[agent] a renewal's leftover files did not form a usable identity and were deleted (" + why + ")";
  return false;
}
