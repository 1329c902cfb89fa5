// The probe package builders: the configuration text (built in memory, so
// the secret is never written to a file on this server), the README texts
// and the manual zip's plan. The bundle is probe_bundle.cpp, the
// host and download name probe_host.cpp.
#include "probes/packaging/probe_package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "service/buffer/chunk_buffer.h"
#include "service/config/config.h"
#include "service/config/sealed_value.h"

namespace {

constexpr char kEol[] = "\r\n";

void AddLine(std::string* out, const std::string& line) {
  out->append(line);
  out->append(kEol);
}

}  // namespace

int PackageProbeConfig(const std::string& host, int port, const std::string& secret, const std::string& name,
                       std::string* out, int64_t expiry) {
  out->clear();
  if (host.empty() || port < 1 || port > 65535 || secret.empty()) return 1;
  // A value of norvand.cnf ends at a line end or 0x0F: one holding either
  // would not read back as written.
  for (const std::string* v : {&host, &secret, &name})
    if (v->find_first_of("\n\x0F") != std::string::npos) return 1;
  CNVConfig config;
  config.mode = 1;
  config.probename.Assign(name.data(), static_cast<int32_t>(name.size()));
  const std::string address = ProbeConfigHost(host);
  config.centraladdr.Assign(address.data(), static_cast<int32_t>(address.size()));
  config.centralport = static_cast<uint32_t>(port);
  config.enrollsecret.Assign(secret.data(), static_cast<int32_t>(secret.size()));
  config.enrollexpires = expiry > 0 ? expiry : 0;
  config.probelistenport = 0;
  config.logmaxmb = 5;
  // Only the keys a probe reads: a probe opens no console, receiver or
  // database of its own.
  static const std::vector<std::string> kProbeKeys = {"mode",        "probename",  "centraladdr", "centralport",
                                                      "enrollsecret", "enrollexpires", "spoolmb", "pollworkers",
                                                      "wmitimeout",  "collecttimeout", "logreadings", "logmaxmb"};
  CChunkBuffer text;
  const bool built = config.BuildText(&text, &kProbeKeys);
  WipeBuffer(&config.enrollsecret);
  if (built && text.TotalLength() > 0) {
    out->reserve(text.TotalLength());
    for (nv_chunk_t* c = text.Chunks().First(); c; c = c->next) out->append(c->data, static_cast<size_t>(c->used));
  }
  for (nv_chunk_t* c = text.Chunks().First(); c; c = c->next) memset(c->data, 0, sizeof c->data);
  if (!built || out->size() != text.TotalLength()) {
    WipeString(out);
    out->clear();
    return 1;
  }
  return out->empty() ? 1 : 0;
}

std::string ProbeReadmeTroubleshooting(const std::string& host, const std::string& port, bool windows,
                                       const std::string& programPath, const std::string& serviceName) {
  const std::string where = host + ":" + port;
  const std::string folder = windows ? "C:\\ProgramData\\NorvaneProbe\\" : "/var/lib/norvaneprobe/";
  std::string out;
  AddLine(&out, "If the probe does not appear on the central server:");
  AddLine(&out, "  The probe writes its log to " + folder + (windows ? "logs\\norvand.log" : "logs/norvand.log") +
                    ". At 5 MB (logmaxmb in");
  AddLine(&out, "  norvand.cnf) it is renamed norvand.log.1 and a new one starts; one previous file is kept.");
  if (windows) {
    AddLine(&out, "  To watch it live: net stop " + serviceName + ", then from an elevated prompt run");
    AddLine(&out, "    \"" + programPath + "\" /console");
    AddLine(&out, "  (Ctrl+C ends it), then net start " + serviceName + ".");
  } else {
    AddLine(&out, "  To watch it live: systemctl stop " + serviceName + ", then as root run");
    AddLine(&out, "    " + programPath + " -console");
    AddLine(&out, "  (Ctrl+C ends it), then systemctl start " + serviceName + ".");
  }
  AddLine(&out, "  The enrollment lines say what happened:");
  AddLine(&out, "    central unreachable at " + where + " (TCP connect failed) -- nothing answered on the");
  AddLine(&out, "      central's gateway port: the gateway port is not set on the central, or a firewall drops the");
  AddLine(&out, "      connection. The probe tries again.");
  AddLine(&out, "    TLS handshake with " + where + " failed -- the central did not present the CA in this");
  AddLine(&out, "      package's ca.pem (or the port is not the probe gateway's): copy the ca.pem from a fresh"
                " package.");
  AddLine(&out, "      The probe tries again.");
  AddLine(&out, "    central refused the enrollment: <reason> -- the central's reason, for example an invalid,"
                " expired or");
  AddLine(&out, "      already-used enrollment secret. That secret never works again: download a new package.");
  AddLine(&out, "  The probe tries again (5 s, doubling to once a minute) until the enrollment secret expires, 24"
                " hours");
  AddLine(&out, "  after the download; it then logs \"the enrollment secret expired at ...\" and waits. It reads"
                " norvand.cnf");
  AddLine(&out, "  again every 10 minutes: copying a new package's norvand.cnf and ca.pem into " + folder);
  AddLine(&out, "  starts a new enrollment without a restart.");
  if (windows) {
    AddLine(&out, "  No outbound firewall rule is needed on this machine by default (Windows Defender Firewall allows"
                  " outbound");
    AddLine(&out,
            "  connections); a network that blocks outbound connections must allow TCP " + port + " to " + host + ".");
  } else {
    AddLine(&out, "  A network that blocks outbound connections must allow TCP " + port + " to " + host + ".");
  }
  AddLine(&out, "  The central needs an INBOUND rule for its gateway port (its control panel's Quick Start, and a"
                " General");
  AddLine(&out, "  Settings Save that changes the port, offer to add it). The central's norvand.log names every"
                " refused");
  AddLine(&out, "  enrollment and every failed TLS handshake, with this machine's address.");
  return out;
}

std::string ProbeZipReadme(const std::string& host, int port) {
  const std::string p = std::to_string(port);
  std::string out;
  AddLine(&out, "Norvane remote probe package");
  AddLine(&out, "=============================");
  AddLine(&out, "");
  AddLine(&out, "This package was generated by the Norvane central server at " + host + ".");
  AddLine(&out, "It contains everything a remote probe needs; the configuration is already filled in.");
  AddLine(&out, "");
  AddLine(&out, "Install (on this machine):");
  AddLine(&out, "  1. Copy norvand to /usr/local/sbin (or any folder) and make it executable (install -m 0755 norvand "
                "/usr/local/sbin/)");
  AddLine(&out, "  2. Copy norvand.cnf and ca.pem into /var/lib/norvaneprobe/ (install -d -m 0700 "
                "/var/lib/norvaneprobe; "
                "install -m 0600 norvand.cnf ca.pem /var/lib/norvaneprobe/) - the service reads its probe "
                "configuration from there");
  AddLine(&out, "  3. As root: norvand -installauto   then   systemctl start NorvaneMonitorService");
  AddLine(&out, "");
  AddLine(&out, "On first start the probe enrolls itself with the central server (" + host + ":" + p + ")");
  AddLine(&out, "using the one-shot secret in norvand.cnf, receives its client certificate, and");
  AddLine(&out, "connects. It then appears on the central Settings page under Remote probes, and");
  AddLine(&out, "devices it discovers appear in the device tree as discovered devices assigned");
  AddLine(&out, "to this probe.");
  AddLine(&out, "");
  AddLine(&out, "The enrollment secret is single-use and expires in 24 hours. Download a fresh probe");
  AddLine(&out, "installer from the central Settings page (or fetch /probe/download?format=zip again)");
  AddLine(&out, "for each probe: every download carries its own one-shot enrollment secret.");
  AddLine(&out, "");
  out += ProbeReadmeTroubleshooting(host, p, false, "norvand", "NorvaneMonitorService");
  return out;
}

std::string ProbeBundleReadme(const std::string& host, int port) {
  const std::string p = std::to_string(port);
  std::string out;
  AddLine(&out, "Norvane remote probe installer");
  AddLine(&out, "==============================");
  AddLine(&out, "");
  AddLine(&out, "This bundle was generated by the Norvane central server at " + host + " for ONE probe.");
  AddLine(&out, "It holds three files:");
  AddLine(&out, "  NorvaneProbe.msi  the probe installer (Authenticode-signed)");
  AddLine(&out, "  norvand.cnf        this probe's configuration: mode = probe, the central server");
  AddLine(&out, std::string(20, ' ') + host + ":" + p + " and a one-shot enrollment secret");
  AddLine(&out, "  ca.pem            the central server's CA certificate (the probe's trust anchor)");
  AddLine(&out, "");
  AddLine(&out, "Install (on the remote machine, not on the central server):");
  AddLine(&out, "  1. Extract ALL the files to one folder (in Explorer: right-click the zip, Extract All).");
  AddLine(&out, "     Do not run NorvaneProbe.msi from inside the zip: it must find norvand.cnf and ca.pem beside it.");
  AddLine(&out, "  2. Run NorvaneProbe.msi from that folder (double-click), or from an elevated prompt:");
  AddLine(&out, "       msiexec /i NorvaneProbe.msi /qn");
  AddLine(&out, "The installer copies norvand.cnf and ca.pem into C:\\ProgramData\\NorvaneProbe\\ and installs and");
  AddLine(&out, "starts the NorvaneProbe service. A probe installed without the two files is not started: copy them");
  AddLine(&out, "into C:\\ProgramData\\NorvaneProbe\\, then run  net start NorvaneProbe");
  AddLine(&out, "");
  AddLine(&out, "On first start the probe enrolls itself with the central server (" + host + ":" + p + ")");
  AddLine(&out, "using the one-shot secret in norvand.cnf, receives its client certificate, and connects. It then");
  AddLine(&out, "appears on the central Settings page under Remote probes.");
  AddLine(&out, "");
  AddLine(&out, "One download per probe: the enrollment secret is single-use and expires in 24 hours. Download a");
  AddLine(&out, "fresh installer from the central Settings page for each probe you install.");
  AddLine(&out, "");
  AddLine(&out, "Installing again on this machine:");
  AddLine(&out, "  Running the SAME NorvaneProbe.msi again is a Windows Installer maintenance run of the installed"
                " probe");
  AddLine(&out, "  (the same product): it reads norvand.cnf and ca.pem only when it runs from a folder that holds"
                " them. To");
  AddLine(&out, "  enroll again, download a new bundle, extract ALL its files into one folder and run"
                " NorvaneProbe.msi from");
  AddLine(&out, "  there. While the probe has not enrolled, the installer replaces the configuration and restarts the");
  AddLine(&out, "  NorvaneProbe service so the new secret is used at once.");
  AddLine(&out, "");
  out += ProbeReadmeTroubleshooting(host, p, true, "C:\\Program Files (x86)\\NorvaneProbe\\NorvaneProbe.exe",
                                    "NorvaneProbe");
  return out;
}

int PlanProbeZip(const char* programPath, const std::string& config, const char* ca, int caLength,
                 const std::string& readme, ProbeProgramFile_t* program, CZipStream* zip) {
  if (!zip || !program || !ca || caLength <= 0 || !programPath || !*programPath || config.empty() || readme.empty())
    return 1;
  program->fd.Reset(open(programPath, O_RDONLY | O_CLOEXEC));
  if (!program->fd.Valid() || BoundedFileOpen(&program->reader, program->fd.Get()) != 0 ||
      program->reader.size <= 0) {
    return 1;
  }
  int rc = zip->AddFile("norvand", BoundedFileReadAt, &program->reader, program->reader.size, kZipModeProgram,
                        "the program");
  if (rc == 0) rc = zip->AddText("norvand.cnf", config.data(), static_cast<int64_t>(config.size()));
  if (rc == 0) rc = zip->AddText("ca.pem", ca, caLength);
  if (rc == 0) rc = zip->AddText("README.txt", readme.data(), static_cast<int64_t>(readme.size()));
  std::string reason;
  if (rc != 0 || zip->Plan(&reason) != 0) return 1;
  return 0;
}
