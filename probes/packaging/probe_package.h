// The probe packages a download hands out: the probe's configuration text
// naming this server with a one-shot enrolment secret, the README texts,
// the manual-install zip (the Linux probe program, its configuration, the
// CA certificate, the README) and the bundle around a shipped signed
// installer, each planned as a stream (zip_writer.h), so that a download
// holds one piece of it at a time; the host a package names and the file
// reader. Not here: the generated installer (probe_msi.h), serving the
// packages.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/files/owned_fd.h"
#include "probes/packaging/zip_writer.h"

// The reader of a file a package carries: an open descriptor, its size and
// modification time when opened.
struct ProbeFileReader_t {
  int fd = -1;
  int64_t size = 0;
  struct timespec mtime {};
};

// The host of a validated Host header: a host name (letters, digits, '-',
// '.'), a dotted IPv4 address or a bracketed IPv6 literal (kept with its
// brackets, and its zone "%25eth0" or "%eth0" when it has one), at most 253
// characters, with an optional ":port" (digits) that is cut; a bare IPv6
// address stays whole. Empty for an absent, empty or any other header.
std::string HostFromHostHeader(const char* header);
// The host as a probe's configuration keeps it, for the resolver: an IPv6
// literal without its brackets, its zone as "%eth0"; anything else as it is.
std::string ProbeConfigHost(const std::string& host);

// The configuration text of a probe, only the keys a probe reads: mode
// probe, centraladdr host (as ProbeConfigHost gives it), centralport port,
// enrollsecret secret, enrollexpires expiry (written only when positive),
// probename name, logmaxmb 5, spoolmb and pollworkers at their defaults;
// built in memory. 0 with the text in out; 1 (out empty) when it could not
// be built.
int PackageProbeConfig(const std::string& host, int port, const std::string& secret, const std::string& name,
                       std::string* out, int64_t expiry);

std::string ProbeReadmeTroubleshooting(const std::string& host, const std::string& port, bool windows,
                                       const std::string& programPath, const std::string& serviceName);
// The README of the manual zip (the Linux probe) and of the bundle.
std::string ProbeZipReadme(const std::string& host, int port);
std::string ProbeBundleReadme(const std::string& host, int port);

// The program a manual zip carries, open for the archive's two reads.
struct ProbeProgramFile_t {
  COwnedFd fd;
  ProbeFileReader_t reader;
};
// The manual zip planned into zip: "norvand" (the program at programPath,
// opened into program, mode 0755), "norvand.cnf", "ca.pem", "README.txt",
// stored; the texts and the program must outlive zip. 0 planned; 1 failed
// (the program unreadable, empty, not a regular file or changed while it
// was read, no ca.pem, a refused entry).
int PlanProbeZip(const char* programPath, const std::string& config, const char* ca, int caLength,
                 const std::string& readme, ProbeProgramFile_t* program, CZipStream* zip);
// "Norvane-Probe-" + host with every byte other than ASCII letters, digits,
// '-' and '.' as '_' + ".zip"; "server" for an empty host.
std::string ProbeZipName(const std::string& host);

// Records the descriptor's size and modification time. 0; 1 when fstat
// fails or it is no regular file.
int BoundedFileOpen(ProbeFileReader_t* reader, int fd);
// Reads up to count bytes at offset (a ZipReadAtFn): 0 with *got (0 at the
// end of the file); 1 when the read fails or the file's size or
// modification time changed since it was opened (no writer may change it
// while it is packed).
int BoundedFileReadAt(void* reader, int64_t offset, char* buffer, int64_t count, int64_t* got);

// The bundle planned into zip: "NorvaneProbe.msi" (size bytes read through
// read, unchanged), "norvand.cnf", "ca.pem", "README.txt"; the texts and
// the reader must outlive zip. 0 planned; 1 failed with the reason.
int PlanProbeBundle(ZipReadAtFn read, void* reader, int64_t size, const std::string& config, const char* ca,
                    int caLength, const std::string& readme, CZipStream* zip, std::string* reason);
