// Fuzzes what a probe reads that it did not write in this run: the spool's
// recovery over arbitrary segment files and "trim.wm" (what a crash or a bad
// disk leaves), and the handling of every envelope a probe session receives
// from the central, with sinks that take anything.
//
// Input: a mode byte; then parts of [u16 little-endian length][bytes].
// Mode even: part 0 is "trim.wm", each further part a segment file, named
// after the part's first two bytes as its first sequence number. Mode odd:
// each part is one received envelope.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "probes/agent/session/probe_session.h"
#include "probes/agent/session/probe_sinks.h"
#include "probes/agent/spool/disk_spool.h"
#include "probes/link/probe_envelope.h"
#include "probes/link/probe_link.h"
#include "service/buffer/string_buffer.h"

namespace {

std::vector<std::string> Parts(const uint8_t* data, size_t size) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at + 2 <= size && parts.size() < 8) {
    size_t n = data[at] | (static_cast<size_t>(data[at + 1]) << 8);
    at += 2;
    if (n > size - at) n = size - at;
    parts.emplace_back(reinterpret_cast<const char*>(data + at), n);
    at += n;
  }
  return parts;
}

const std::string& Folder() {
  static const std::string folder = [] {
    char tmpl[] = "/tmp/fuzz-probe-agent-XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (!made) abort();
    return std::string(made);
  }();
  return folder;
}

void Empty(const std::string& folder) {
  if (DIR* dir = opendir(folder.c_str())) {
    while (struct dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      unlink((folder + "/" + e->d_name).c_str());
    }
    closedir(dir);
  }
}

void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

int SegmentFiles(const std::string& folder) {
  int n = 0;
  if (DIR* dir = opendir(folder.c_str())) {
    while (struct dirent* e = readdir(dir)) n += std::string(e->d_name).find(".seg") != std::string::npos;
    closedir(dir);
  }
  return n;
}

void Recovery(const std::vector<std::string>& parts) {
  const std::string folder = Folder() + "/spool";
  mkdir(folder.c_str(), 0700);
  Empty(folder);
  if (!parts.empty()) WriteFile(folder + "/trim.wm", parts[0]);
  for (size_t i = 1; i < parts.size(); ++i) {
    uint64_t first = parts[i].size() >= 2 ? (static_cast<uint8_t>(parts[i][0]) | (static_cast<uint8_t>(parts[i][1]) << 8)) : i;
    if (first == 0) first = i;  // a name the spool does not take is not its file
    char name[64];
    snprintf(name, sizeof name, "/spool_%020llu.seg", static_cast<unsigned long long>(first));
    WriteFile(folder + name, parts[i]);
  }
  uint64_t next = 0;
  {
    CDiskSpool spool(folder, 4096);
    const uint64_t mark = spool.TrimMark();
    if (spool.LastSeq() < mark) abort();
    std::vector<spool_record_t> all;
    spool.ReadBatch(0, 1 << 20, &all);
    uint64_t previous = mark;
    for (const spool_record_t& r : all) {
      if (r.seq <= previous) abort();  // ascending, above the mark
      previous = r.seq;
    }
    next = spool.LastSeq() + 1;
    std::string why;
    if (next != 0 && !spool.Append(next, "after recovery", 14, &why)) return;
  }
  if (next == 0) return;
  // What is appended after a recovery reads back whole after the next one.
  CDiskSpool again(folder, 4096);
  std::vector<spool_record_t> tail;
  again.ReadBatch(next - 1, 1, &tail);
  if (tail.size() != 1 || tail[0].seq != next || tail[0].data != "after recovery") abort();
  again.AckUpTo(again.LastSeq());
  if (again.Count() != 0 || SegmentFiles(folder) != 0) abort();
}

// A link that takes every frame and checks it decodes.
class SinkLink : public IProbeLink {
 public:
  int Send(const void* payload, int length) override {
    probe_envelope_t e;
    if (DecodeEnvelope(payload, static_cast<size_t>(length), &e) != 0) abort();
    ReleaseEnvelope(&e);
    return 0;
  }
  int Receive(CStringBuffer*, int) override { return 1; }
  int IsOpen() override { return 1; }
  int TransportKind() override { return 1; }
};

class NullSpool : public ISpool {
 public:
  bool Append(uint64_t, const void*, int, std::string*) override { return true; }
  int ReadBatch(uint64_t, int, std::vector<spool_record_t>*) override { return 0; }
  void AckUpTo(uint64_t) override {}
  uint64_t LastSeq() override { return 0; }
  int Count() override { return 0; }
};

class AnySinks : public IProbeConfigSink, public IProbeCertSink, public IProbeDiscoverySink {
 public:
  int64_t Apply(const config_push_t& plan) override { return plan.paused ? -1 : static_cast<int64_t>(plan.version & 0xffff); }
  void OnCertificateRenewed(const uint8_t* c, size_t n, const uint8_t* ch, size_t chn) override {
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum = sum + c[i];
    for (size_t i = 0; i < chn; ++i) sum = sum + ch[i];
  }
  void OnDiscoveryRequest(const disc_request_msg_t& message) override {}
};

void Session(const std::vector<std::string>& parts) {
  const std::string folder = Folder() + "/data";
  mkdir(folder.c_str(), 0700);
  Empty(folder);
  SinkLink link;
  NullSpool spool;
  AnySinks sinks;
  probe_update_slot_t slot;
  slot.dataFolder = folder;
  slot.allowed = true;
  probe_session_params_t params;
  params.guid = "probe";
  params.version = "1.2";
  params.spool = &spool;
  params.configSink = &sinks;
  params.certSink = &sinks;
  params.discoverySink = &sinks;
  params.update = &slot;
  {
    CProbeSession session(&params, &link);
    for (const std::string& frame : parts) {
      if (!session.Dispatch(frame.data(), frame.size())) break;
    }
  }
  // A session that ended leaves no download behind.
  if (access((folder + "/probe-update.part").c_str(), F_OK) == 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::vector<std::string> parts = Parts(data + 1, size - 1);
  if (data[0] & 1) {
    Session(parts);
  } else {
    Recovery(parts);
  }
  return 0;
}
