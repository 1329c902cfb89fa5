// Banner, type and guid facts of discovered hosts.
#include "inventory/devices/host_facts.h"

#include <arpa/inet.h>

#include "discovery/classify/device_role.h"
#include "discovery/classify/os_banner.h"
#include "platform/host/random_uuid.h"
#include "platform/net/interface_list.h"

host_os_facts_t HostOsFacts(const ingest_host_t& host) {
  banner_facts_t banner;
  OsFamilyFromBanner(host.description, &banner);
  host_os_facts_t f;
  f.serial_number = host.serial_number;
  f.firmware_version = host.firmware_version.empty() ? banner.version : host.firmware_version;
  f.os_name = banner.family;
  return f;
}

std::string HostTypeCode(const ingest_host_t& host, const std::string& classifiedCode, const device_class_t& cls) {
  if (!classifiedCode.empty()) return classifiedCode;
  disc_role_facts_t facts;
  facts.services = host.sys_services;
  facts.capabilities = host.capabilities;
  facts.methods = host.methods;
  facts.description = host.description;
  facts.vendor = cls.vendor.empty() ? host.vendor : cls.vendor;
  facts.sys_name = host.sys_name;
  disc_role_verdict_t verdict;
  ClassifyDeviceRole(facts, &verdict);
  return verdict.role;
}

std::string HostModelText(const ingest_host_t& host, const device_class_t& cls) {
  if (!cls.model.empty()) return cls.model;
  std::string text;
  OsTextFromBanner(&text, host.description);
  return text;
}

std::string NewDeviceGuid() {
  char text[37];
  if (RandomUuidText(text, sizeof text) != 0) return std::string();
  return text;
}

bool IsIpAddressLiteral(const std::string& address) {
  if (address.empty() || address.find('\0') != std::string::npos) return false;
  unsigned char buf[16];
  const size_t zone = address.find('%');
  if (zone != std::string::npos)
    return inet_pton(AF_INET6, address.substr(0, zone).c_str(), buf) == 1 && InterfaceExists(address.substr(zone + 1));
  return inet_pton(AF_INET, address.c_str(), buf) == 1 || inet_pton(AF_INET6, address.c_str(), buf) == 1;
}
