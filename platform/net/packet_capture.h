// Packet capture through libpcap, opened at run time: the library is looked
// for once per process (dlopen of "libpcap.so.0.8", or the name in the
// environment variable NORVANE_PCAP_LIBRARY, for tests), so that a machine
// without it runs unchanged and only passive discovery is unavailable.
// Nothing of libpcap is linked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Loads the library once; later calls answer the remembered outcome.
bool PcapLoad();
// Loaded, and the device list can be read and names at least one device.
bool PcapAvailable();
// False without the library (out untouched); else the library's version
// text (when it gives one) in *out.
bool PcapLibVersion(std::string* out);

// One live capture on one device. Not shared between threads.
class CPacketCapture {
 public:
  CPacketCapture() = default;
  ~CPacketCapture();
  CPacketCapture(const CPacketCapture&) = delete;
  CPacketCapture& operator=(const CPacketCapture&) = delete;

  // False without the library or when the device cannot be opened.
  bool Open(const std::string& device, int snapLength, bool promiscuous, int readTimeoutMs);
  // Compiles (optimised, netmask unknown) and installs a filter; false when
  // it does not compile or cannot be installed (the capture stays open).
  bool SetFilter(const std::string& expression);
  // 1 a packet (*data valid until the next call, *length the captured
  // length), 0 none came within the read time-out, -1 an error or no
  // capture. Never waits longer than the read time-out.
  int Next(const uint8_t** data, size_t* length);
  void Close();

 private:
  void* handle_ = nullptr;
  int fd_ = -1;
  int readTimeoutMs_ = 100;
};
