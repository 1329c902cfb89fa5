// libpcap bound by dlopen/dlsym; the headers give the types only.
#include "platform/net/packet_capture.h"

#include <dlfcn.h>
#include <poll.h>
#include <pcap/pcap.h>

#include <cstdlib>
#include <mutex>

namespace {

struct PcapApi {
  int (*findalldevs)(pcap_if_t**, char*) = nullptr;
  void (*freealldevs)(pcap_if_t*) = nullptr;
  const char* (*lib_version)() = nullptr;
  pcap_t* (*open_live)(const char*, int, int, int, char*) = nullptr;
  int (*compile)(pcap_t*, bpf_program*, const char*, int, bpf_u_int32) = nullptr;
  int (*setfilter)(pcap_t*, bpf_program*) = nullptr;
  void (*freecode)(bpf_program*) = nullptr;
  int (*next_ex)(pcap_t*, pcap_pkthdr**, const u_char**) = nullptr;
  void (*close)(pcap_t*) = nullptr;
  int (*setnonblock)(pcap_t*, int, char*) = nullptr;
  int (*get_selectable_fd)(pcap_t*) = nullptr;
};

PcapApi g_api;
bool g_loaded = false;
std::once_flag g_once;

template <typename T>
bool Bind(void* library, const char* name, T* slot) {
  *slot = reinterpret_cast<T>(dlsym(library, name));
  return *slot != nullptr;
}

void LoadOnce() {
  const char* name = getenv("NORVANE_PCAP_LIBRARY");
  if (!name || !*name) name = "libpcap.so.0.8";
  void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!library) return;
  PcapApi api;
  const bool ok = Bind(library, "pcap_findalldevs", &api.findalldevs) &&
                  Bind(library, "pcap_freealldevs", &api.freealldevs) &&
                  Bind(library, "pcap_lib_version", &api.lib_version) &&
                  Bind(library, "pcap_open_live", &api.open_live) && Bind(library, "pcap_compile", &api.compile) &&
                  Bind(library, "pcap_setfilter", &api.setfilter) && Bind(library, "pcap_freecode", &api.freecode) &&
                  Bind(library, "pcap_next_ex", &api.next_ex) && Bind(library, "pcap_close", &api.close) &&
                  Bind(library, "pcap_setnonblock", &api.setnonblock) &&
                  Bind(library, "pcap_get_selectable_fd", &api.get_selectable_fd);
  if (!ok) {
    dlclose(library);
    return;
  }
  g_api = api;  // the library stays loaded for the life of the process
  g_loaded = true;
}

}  // namespace

bool PcapLoad() {
  std::call_once(g_once, LoadOnce);
  return g_loaded;
}

bool PcapAvailable() {
  if (!PcapLoad()) return false;
  char error[PCAP_ERRBUF_SIZE] = {0};
  pcap_if_t* devices = nullptr;
  if (g_api.findalldevs(&devices, error) != 0) return false;
  const bool any = devices != nullptr;
  if (devices) g_api.freealldevs(devices);
  return any;
}

bool PcapLibVersion(std::string* out) {
  if (!PcapLoad()) return false;
  const char* text = g_api.lib_version();
  if (text && out) *out = text;
  return true;
}

CPacketCapture::~CPacketCapture() { Close(); }

void CPacketCapture::Close() {
  if (handle_) g_api.close(static_cast<pcap_t*>(handle_));
  handle_ = nullptr;
  fd_ = -1;
}

bool CPacketCapture::Open(const std::string& device, int snapLength, bool promiscuous, int readTimeoutMs) {
  Close();
  if (device.empty() || !PcapLoad()) return false;
  char error[PCAP_ERRBUF_SIZE] = {0};
  handle_ = g_api.open_live(device.c_str(), snapLength, promiscuous ? 1 : 0, readTimeoutMs, error);
  if (!handle_) return false;
  // With the memory-mapped ring a blocking read on a quiet interface waits
  // for the first packet however short the time-out: reads do not block,
  // and the wait is a poll of our own.
  fd_ = g_api.get_selectable_fd(static_cast<pcap_t*>(handle_));
  if (fd_ < 0 || g_api.setnonblock(static_cast<pcap_t*>(handle_), 1, error) != 0) {
    Close();
    return false;
  }
  readTimeoutMs_ = readTimeoutMs > 0 ? readTimeoutMs : 100;
  return true;
}

bool CPacketCapture::SetFilter(const std::string& expression) {
  if (!handle_) return false;
  bpf_program program{};
  if (g_api.compile(static_cast<pcap_t*>(handle_), &program, expression.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0)
    return false;
  const bool ok = g_api.setfilter(static_cast<pcap_t*>(handle_), &program) == 0;
  g_api.freecode(&program);
  return ok;
}

int CPacketCapture::Next(const uint8_t** data, size_t* length) {
  if (!handle_) return -1;
  for (int attempt = 0; attempt < 2; ++attempt) {
    pcap_pkthdr* header = nullptr;
    const u_char* bytes = nullptr;
    const int rc = g_api.next_ex(static_cast<pcap_t*>(handle_), &header, &bytes);
    if (rc == 1 && header && bytes) {
      if (data) *data = bytes;
      if (length) *length = header->caplen;
      return 1;
    }
    if (rc != 0) return -1;
    if (attempt == 0) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, readTimeoutMs_) <= 0) return 0;
    }
  }
  return 0;
}
