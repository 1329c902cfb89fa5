// What the inventory derives from one discovered host before writing it:
// OS facts from its banner, its device type code, a fresh device guid, and
// whether its address is one the service may collect from.
// Not here: the classifiers themselves (discovery/classify/).
#pragma once

#include <string>

#include "discovery/classify/vendor_hints.h"
#include "inventory/devices/ingest_store.h"

struct host_os_facts_t {
  std::string serial_number;
  std::string firmware_version;
  std::string os_name;
};

host_os_facts_t HostOsFacts(const ingest_host_t& host);
// The classified code when not empty, else the role the host's facts give.
std::string HostTypeCode(const ingest_host_t& host, const std::string& classifiedCode, const device_class_t& cls);
// The model text of a host: the class's model, else the banner's device text.
std::string HostModelText(const ingest_host_t& host, const device_class_t& cls);
// A random version-4 UUID text; empty when no random bytes could be had.
std::string NewDeviceGuid();
// True for an IPv4 or IPv6 address literal (addresses become collection
// targets). An IPv6 literal may carry a zone ("fe80::1%eth0") that names an
// existing interface of this host; the discovery sweep's filter holds
// zoned findings to the same rule.
bool IsIpAddressLiteral(const std::string& address);
