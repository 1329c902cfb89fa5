// Status JSON, install and note of the certificate panel.
#include "web/cert/panel/tls_status.h"

#include <cerrno>
#include <cstdio>

#include "service/text/json_text.h"
#include "platform/files/nofollow_files.h"
#include "service/datahome/safe_files.h"
#include "web/cert/serve/cert_default.h"
#include "web/cert/check/cert_facts_cache.h"
#include "web/cert/cert_ossl.h"
#include "web/cert/serve/cert_served_state.h"
#include "web/cert/serve/cert_stage.h"
#include "web/cert/load/cert_temp_file.h"

namespace {

constexpr char kHttpsOffJson[] =
    "{\"ok\":true,\"present\":false,\"note\":\"HTTPS is off in norvand.cnf (httpsport=0 with httpport set): the web UI "
    "is served over plain HTTP.\"}";
constexpr char kAbsentJson[] = "{\"ok\":true,\"present\":false}";
constexpr size_t kCopyChunk = 65536;

void Set(std::string* target, const std::string& text) {
  if (target) *target = text;
}

// A private copy of the file under a new name; EEXIST when the name is taken.
int CopyPrivate(const std::string& from, const std::string& to) {
  COwnedFd in;
  int err = FsOpenFileRead(from.c_str(), &in);
  if (err != 0) return err;
  COwnedFd out;
  err = FsCreateFileNew(to.c_str(), 0600, &out);
  if (err != 0) return err;
  CSecretBytes buf;
  buf.Resize(kCopyChunk);
  for (;;) {
    size_t got = 0;
    err = FsReadSome(in.Get(), buf.Data(), kCopyChunk, &got);
    if (err == 0 && got == 0) err = FsSync(out.Get());
    if (err == 0 && got == 0) err = out.Close() == 0 ? 0 : errno;
    if (err == 0 && got == 0) return 0;
    if (err == 0) err = FsWriteAll(out.Get(), buf.Data(), got);
    if (err != 0) {
      out.Close();
      FsUnlink(to.c_str());
      return err;
    }
  }
}

// Keeps the target as "<target>.prev-<time>[-n]"; 0 with its name.
int KeepCopy(const std::string& target, std::string* kept) {
  const std::string stamp = target + ".prev-" + std::to_string(SafeFilesNow());
  int err = EEXIST;
  for (int i = 0; i < 100 && err == EEXIST; ++i) {
    *kept = i == 0 ? stamp : stamp + "-" + std::to_string(i);
    err = CopyPrivate(target, *kept);
  }
  return err;
}

}  // namespace

std::string CertInstallTarget(int state, const nv_served_cert_t& snapshot, const std::string& dataHome) {
  if (state == kServedServing && !snapshot.byLoader && !snapshot.servedPath.empty()) return snapshot.servedPath;
  return snapshot.defaultPath.empty() ? DefaultCertPath(dataHome) : snapshot.defaultPath;
}

std::string TlsStatusJson(int state, const nv_served_cert_t& s, const std::string& target) {
  if (state == kServedHttpsOff) return kHttpsOffJson;
  if (state == kServedHttpsFailed) {
    std::string note = "HTTPS did not start: no usable certificate (norvand.log says why).";
    if (!s.refusalReason.empty()) note += " sslcertpath was refused: it " + s.refusalReason + ".";
    return "{\"ok\":true,\"present\":false,\"note\":" + JsonQuote(note) + "}";
  }
  auto head = [](const std::string& cn, int64_t notAfter, const std::string& fp, const std::string& path) {
    return "{\"ok\":true,\"present\":true,\"cn\":" + JsonQuote(cn) + ",\"not_after\":" + std::to_string(notAfter) +
           ",\"fingerprint\":" + JsonQuote(fp) + ",\"path\":" + JsonQuote(path);
  };
  if (state == kServedServing && s.byLoader) {
    std::string note = "Served from " + s.source +
                       " (the HTTPS certificate settings in the control panel: General Settings > WWW Interface Setup "
                       "> Change ...). A certificate installed below is written to " +
                       s.defaultPath +
                       " and is served only after those settings are cleared and the Norvane service restarts.";
    return head(s.commonName, s.notAfter, s.fingerprint, s.servedPath) + ",\"loader\":true,\"note\":" +
           JsonQuote(note) + "}";
  }
  nv_cert_facts_t facts;
  if (target.empty() || CachedCertFacts(target, &facts) != 0) return kAbsentJson;
  const std::string& cn = facts.commonName;
  const std::string& fp = facts.fingerprint;
  const int64_t notAfter = facts.notAfter;
  const bool pending = state == kServedServing && !s.fingerprint.empty() && s.fingerprint != fp;
  if (!pending) return head(cn, notAfter, fp, target) + "}";
  std::string note = "A new certificate (issued to " + (cn.empty() ? std::string("?") : cn) + ", fingerprint " + fp +
                     ") is installed at " + target +
                     " and is served after the Norvane service restarts; until then the listener still serves the "
                     "certificate shown here.";
  return head(s.commonName, s.notAfter, s.fingerprint, target) + ",\"pending_restart\":true,\"pending_fingerprint\":" +
         JsonQuote(fp) + ",\"pending_cn\":" + JsonQuote(cn) + ",\"note\":" + JsonQuote(note) + "}";
}

int InstallUploadedCert(const std::string& target, const std::string& pem, std::string* keptPath,
                        std::string* reason) {
  Set(reason, "");
  Set(keptPath, "");
  if (target.empty()) {
    Set(reason, "there is no place for the certificate (no path)");
    return -1;
  }
  if (pem.empty()) {
    Set(reason, "empty upload");
    return -1;
  }
  std::string tmp;
  COwnedFd fd;
  int err = CreateCertTempFile(target, &tmp, &fd);
  if (err != 0) {
    Set(reason, "cannot write beside the current certificate (" + ErrnoText(err) + ") -- nothing was installed");
    return -1;
  }
  err = FsWriteAll(fd.Get(), pem.data(), pem.size());
  if (err == 0) err = FsSync(fd.Get());
  if (fd.Close() != 0 && err == 0) err = errno;
  if (err != 0) {
    FsUnlink(tmp.c_str());
    Set(reason,
        "the new certificate could not be written completely (" + ErrnoText(err) + ") -- nothing was installed");
    return -1;
  }
  std::string why;
  if (CheckCertFile(tmp, &why, nullptr, nullptr) != 1) {
    FsUnlink(tmp.c_str());
    Set(reason, "the certificate " + why + " -- nothing was installed");
    return -1;
  }
  std::string kept;
  nv_node_info_t info;
  err = FsLstat(target.c_str(), &info);
  if (err == 0) {
    err = KeepCopy(target, &kept);
    if (err != 0) {
      FsUnlink(tmp.c_str());
      Set(reason, "the current certificate could not be kept as " + kept + " (" + ErrnoText(err) +
                      ") -- nothing was installed");
      return -1;
    }
  } else if (!FsIsMissingError(err)) {
    FsUnlink(tmp.c_str());
    Set(reason, "the current certificate " + target + " cannot be examined (" + ErrnoText(err) +
                    ") -- nothing was installed");
    return -1;
  }
  if (std::rename(tmp.c_str(), target.c_str()) != 0) {
    err = errno;
    FsUnlink(tmp.c_str());
    if (!kept.empty()) FsUnlink(kept.c_str());
    Set(reason, "could not replace the certificate file " + target + " (" + ErrnoText(err) + ") -- it is unchanged");
    return -1;
  }
  FsSyncParentOf(target.c_str());
  RefreshCertFacts(target);
  Set(keptPath, kept);
  return 0;
}

std::string InstallNote(int state, const nv_served_cert_t& s, const std::string& target, const std::string& kept) {
  std::string note = "certificate installed at " + target;
  if (!kept.empty()) note += " (the certificate it replaces is kept as " + kept + ")";
  if (state == kServedHttpsOff)
    note += "; HTTPS is off in norvand.cnf (httpsport=0) -- set httpsport and restart the Norvane service to serve it";
  else if (state == kServedServing && s.byLoader)
    note += "; it is served only after the HTTPS certificate settings in the control panel (General Settings > WWW "
            "Interface Setup > Change ..., now " +
            s.source + ") are cleared and the Norvane service restarts";
  else
    note += "; restart the Norvane service to serve it";
  return note;
}
