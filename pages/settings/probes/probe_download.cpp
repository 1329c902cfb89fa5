// "/probe/download": a package for one remote probe with a fresh one-shot
// enrolment secret. format=zip (the default) is the Linux probe: this
// service program, its configuration, the gateway's CA certificate and the
// README; format=msi is a Windows probe: the signed installer shipped
// beside the program, in a zip with the two files it needs, or else an
// installer generated around the Windows probe program shipped beside it.
// A secret minted for a download that then fails is voided before the
// answer; failures before the mint mint nothing.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "pages/settings/probes/probes_controller.h"
#include "platform/files/owned_fd.h"
#include "platform/process/stdout_line.h"
#include "probes/central/registry/enroll_tokens.h"
#include "probes/packaging/installer_signature.h"
#include "probes/packaging/probe_msi.h"
#include "probes/packaging/probe_package.h"
#include "service/buffer/read_file_buffer.h"
#include "service/buffer/string_buffer.h"
#include "service/config/config.h"
#include "service/config/sealed_value.h"
#include "service/log/log.h"
#include "storage/audit_log_write.h"
#include "web/server/web_request.h"

namespace {

constexpr int64_t kSecretLife = 86400;
constexpr char kGatewayOff[] =
    "The probe gateway is not enabled. Set the remote probe gateway port in the control panel's General Settings "
    "(or probelistenport in the [probeinfo] section of norvand.cnf, e.g. 8444: not the web console's port), "
    "restart the service, then download again.";
constexpr char kNoWindowsProbe[] =
    "This server ships no Windows probe installer: place a signed NorvaneProbe.msi (with NorvaneProbe.msi.sig) or "
    "a Windows norvand.exe beside the service program, or download format=zip for a Linux probe.";

enum class Form { kZip, kMsi };

// The Windows probe a format=msi download serves: the signed installer
// (open, its size) or the Windows program to generate an installer around.
struct WindowsSource {
  bool bundle = false;
  COwnedFd fd;
  // Its size and modification time from before the signature check: a
  // change after it fails the bundle's reads.
  ProbeFileReader_t reader;
  int64_t size = 0;
  std::string msiPath;
  std::string exePath;
};

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

bool StartsWithMz(const std::string& path) {
  COwnedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat st {};
  char head[2] = {};
  return fd.Valid() && fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode) && read(fd.Get(), head, 2) == 2 &&
         head[0] == 'M' && head[1] == 'Z';
}

// false when neither form can be served. log: the line saying why the
// signed installer is not used.
bool FindWindowsSource(const nv_probes_api_t& api, bool log, WindowsSource* out) {
  const std::string folder = FolderOf(api.programPath);
  out->msiPath = folder + "NorvaneProbe.msi";
  out->exePath = folder + "norvand.exe";
  const char* msi = out->msiPath.c_str();
  out->fd.Reset(open(msi, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!out->fd.Valid()) {
    if (log && (errno == ENOENT || errno == ENOTDIR)) {
      LogPrintf("[probes] probe download: %s is not there (a development build ships none), so the MSI is generated "
                "here, unsigned\n", msi);
    } else if (log) {
      LogPrintf("[probes] probe download: %s could not be opened (error %d, %s), so the MSI is generated here, "
                "unsigned\n", msi, errno, strerror(errno));
    }
  } else {
    std::string reason;
    const bool known = BoundedFileOpen(&out->reader, out->fd.Get()) == 0;
    const int trusted = known ? CheckAuthenticode(msi, out->fd.Get(), api.caPath, &reason) : 0;
    struct stat st {};
    if (!known || fstat(out->fd.Get(), &st) != 0 || st.st_size <= 0 || st.st_size != out->reader.size) {
      if (log) {
        LogPrintf("[probes] probe download: %s is empty or its size cannot be read, so the MSI is generated here, "
                  "unsigned\n", msi);
      }
    } else if (trusted == 1) {
      if (lseek(out->fd.Get(), 0, SEEK_SET) == 0) {
        out->bundle = true;
        out->size = st.st_size;
        return true;
      }
      if (log) {
        LogPrintf("[probes] probe download: %s could not be read from its start (error %d), so the MSI is generated "
                  "here, unsigned\n", msi, errno);
      }
    } else if (log) {
      LogPrintf("[probes] probe download: %s is not validly signed (%s), so the MSI is generated here, unsigned\n", msi,
                reason.c_str());
    }
    out->fd.Close();
  }
  return StartsWithMz(out->exePath);
}

std::string ExpiryText(int64_t now) {
  const time_t at = static_cast<time_t>(now + kSecretLife);
  struct tm local {};
  char text[32];
  if (!localtime_r(&at, &local) || strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) {
    return "an unknown time";
  }
  return text;
}

int Refuse(CWebRequest* request, int status, const char* text) { return SendTextStatus(request, status, text); }

}  // namespace

// A secret minted for a download that failed can never enrol a probe.
void VoidUnusedPackageToken(CEnrollTokenStore* tokens, const std::string& secret, int64_t now) {
  const std::string expiry = ExpiryText(now);
  int voided = 0;
  std::string error;
  if (!tokens || secret.empty() || tokens->VoidEnrollToken(secret.data(), secret.size(), now, &voided, &error) != 0) {
    LogPrintf("[probes] probe package download: the enrollment secret minted for it could not be voided - unused, it "
              "expires at %s\n", expiry.c_str());
  } else if (voided) {
    LogPrintf("[probes] probe package download: the enrollment secret minted for it was voided (never handed out)\n");
  } else {
    LogPrintf("[probes] probe package download: the enrollment secret minted for it (never handed out) could not be "
              "marked used in the database (%s) - this service refuses it, but its row stays live until it expires "
              "at %s\n", error.c_str(), expiry.c_str());
  }
}

bool WindowsProbePackageAvailable(const nv_probes_api_t& api) {
  WindowsSource source;
  return !api.programPath.empty() && FindWindowsSource(api, false, &source);
}

int DownloadProbePackage(CWebRequest* request, const nv_probes_api_t& api) {
  if (api.port < 1 || !api.tokens) return Refuse(request, 409, kGatewayOff);
  const std::string host = HostFromHostHeader(request->Header("Host"));
  if (host.empty()) return Refuse(request, 400, "Could not determine this server's address from the request.");
  const char* format = request->QueryVar("format");
  Form form = Form::kZip;
  if (format && *format && strcasecmp(format, "zip") != 0) {
    if (strcasecmp(format, "msi") != 0) {
      return Refuse(request, 400,
                    "Unknown package format: use format=zip (the default: the manual-install package of a Linux "
                    "probe) or format=msi (a Windows probe: the installer, inside a zip with its norvand.cnf and "
                    "ca.pem when this server ships the signed NorvaneProbe.msi).");
    }
    form = Form::kMsi;
  }
  CStringBuffer ca;
  if (api.caPath.empty() || ReadFileToStringBuffer(api.caPath.c_str(), &ca) != 0) {
    LogPrintf("[probes] probe package download: %s missing, empty or unreadable - answered 500\n", api.caPath.c_str());
    return Refuse(request, 500, "ca.pem not found -- the gateway has not initialized its PKI yet.");
  }
  const char* program = api.programPath.c_str();
  if (api.programPath.empty()) {
    LogPrintf("[probes] probe package download: the service binary's path could not be read - answered 500\n");
    return Refuse(request, 500, "Could not locate the service binary.");
  }
  {
    COwnedFd fd(open(program, O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
      LogPrintf("[probes] probe package download: %s cannot be opened for reading - answered 500\n", program);
      return Refuse(request, 500, "Could not locate the service binary.");
    }
  }
  WindowsSource source;
  if (form == Form::kMsi && !FindWindowsSource(api, true, &source)) {
    LogPrintf("[probes] probe package download: no signed NorvaneProbe.msi and no Windows norvand.exe beside %s - "
              "answered 409\n", program);
    return Refuse(request, 409, kNoWindowsProbe);
  }

  const int64_t now = api.now > 0 ? api.now : static_cast<int64_t>(time(nullptr));
  std::string secret;
  const int minted = api.tokens->MintEnrollToken(api.uid, now, &secret);
  if (minted != 0 || secret.empty()) {
    LogPrintf("[probes] probe package download: no enrollment secret could be minted - answered 500\n");
    return Refuse(request, 500,
                  minted == 2 ? "Could not mint an enrollment secret: no random bytes could be drawn. Try again."
                              : "Could not mint an enrollment secret: the product database could not be written. Try "
                                "again.");
  }
  // From here every way out either hands the secret over or voids it.
  std::string config;
  const auto voidAnd = [&](const char* text) {
    VoidUnusedPackageToken(api.tokens, secret, now);
    WipeString(&secret);
    WipeString(&config);
    return Refuse(request, 500, text);
  };
  if (PackageProbeConfig(host, static_cast<int>(api.port), secret, "", &config, now + kSecretLife) != 0) {
    LogPrintf("[probes] probe package download: the probe configuration could not be generated - answered 500\n");
    return voidAnd("Could not generate the probe configuration.");
  }
  // The zips are sent as they are written (the program or installer read
  // in pieces); the generated installer is made whole first.
  CZipStream zip;
  ProbeProgramFile_t programFile;
  CStringBuffer package;
  std::string readme;
  const char* type = "application/zip";
  std::string disposition;
  if (form == Form::kZip) {
    readme = ProbeZipReadme(host, static_cast<int>(api.port));
    if (PlanProbeZip(program, config, ca.Data(), ca.Length(), readme, &programFile, &zip) != 0) {
      LogPrintf("[probes] probe package not assembled (build failed) - answered 500\n");
      return voidAnd("Could not assemble the probe package.");
    }
    char line[512];
    const int n = snprintf(line, sizeof line, "[probes] package generated for %s:%u by uid %lld (%lld bytes)\n",
                           host.c_str(), static_cast<unsigned>(api.port), static_cast<long long>(api.uid),
                           static_cast<long long>(zip.Size()));
    if (n > 0) WriteStdoutLine(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
    disposition = "Content-Disposition: attachment; filename=\"Norvane-Probe.zip\"";
  } else if (source.bundle) {
    std::string reason;
    readme = ProbeBundleReadme(host, static_cast<int>(api.port));
    if (PlanProbeBundle(BoundedFileReadAt, &source.reader, source.size, config, ca.Data(), ca.Length(), readme, &zip,
                        &reason) != 0) {
      LogPrintf("[probes] probe installer bundle not assembled (%s) - answered 500\n", reason.c_str());
      return voidAnd("Could not assemble the probe installer bundle.");
    }
    LogPrintf("[probes] probe installer bundle built (%lld bytes: the signed %s, %lld bytes, unchanged) for download\n",
              static_cast<long long>(zip.Size()), source.msiPath.c_str(), static_cast<long long>(source.size));
    disposition = "Content-Disposition: attachment; filename=\"" + ProbeZipName(host) + "\"";
  } else {
    if (BuildProbeMsi(source.exePath.c_str(), config, ca.Data(), ca.Length(), "1.0.0", &package) != 0) {
      LogPrintf("[probes] probe MSI not assembled - answered 500\n");
      return voidAnd("Could not assemble the probe MSI.");
    }
    LogPrintf("[probes] MSI package built (%d bytes) for download\n", package.Length());
    type = "application/x-msi";
    disposition = "Content-Disposition: attachment; filename=NorvaneProbe.msi";
  }
  AuditLogWrite(api.db ? api.db : api.tokens->Database(), "settings.save", api.uid, "setting", "probe",
                EnrollAuditDetail(1, ClientAddressText(request)), now);
  bool handedOver = false;
  std::string cut;
  if (form == Form::kMsi && !source.bundle) {
    const int wrote = request->SendFile(package.Data(), package.Length(), type, disposition.c_str());
    handedOver = wrote >= package.Length();
  } else if (request->BeginSized(type, disposition.c_str(), zip.Size()) >= 0 && !request->IsHead()) {
    const auto send = [](void* context, const char* data, size_t length) {
      return static_cast<CWebRequest*>(context)->SendPiece(data, length) == static_cast<int>(length);
    };
    const int rc = zip.Write(send, request, &cut);
    handedOver = rc == 0;
    if (rc == 1) {
      LogPrintf("[probes] probe package download cut short: %s - the client gets an incomplete download\n",
                cut.c_str());
    }
  }
  WipeString(&config);
  // A HEAD request carries no body, so its secret is never handed out.
  if (request->IsHead() || !handedOver) {
    LogPrintf("[probes] probe package download: %s\n", request->IsHead() ? "a HEAD request gets no package"
                                                                         : "the answer could not be written");
    VoidUnusedPackageToken(api.tokens, secret, now);
  }
  WipeBuffer(&package);
  WipeString(&secret);
  return 0;
}
