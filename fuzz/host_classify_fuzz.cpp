// Discovered-host texts from the network (banners, names, vendors, MAC and
// sysObjectID texts, method names) through the classifiers and the device
// text rules; the input is split at NUL bytes into those fields, and the
// rules' own promises are checked on every result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "discovery/classify/device_role.h"
#include "discovery/classify/os_banner.h"
#include "discovery/classify/vendor_hints.h"
#include "inventory/devices/device_text_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) fields.emplace_back();
    else fields.back().push_back(static_cast<char>(data[i]));
  }
  fields.resize(std::max<size_t>(fields.size(), 7));
  const std::string& banner = fields[0];

  banner_facts_t facts;
  OsFamilyFromBanner(banner, &facts);
  std::string text;
  OsTextFromBanner(&text, banner);
  if (text.size() > 96 && text != facts.platform) abort();

  device_class_t cls;
  ApplyVendorModelHints(fields[1], fields[2], fields[3], fields[4], &cls);
  if (OuiFromMac(fields[1]).size() > 6) abort();

  disc_role_facts_t role;
  role.services = size > 0 ? data[0] : 0;
  role.capabilities = size > 1 ? data[1] : 0;
  role.methods = {fields[5], fields[6]};
  role.description = banner;
  role.vendor = cls.vendor.empty() ? fields[3] : cls.vendor;
  role.sys_name = fields[5];
  disc_role_verdict_t verdict;
  ClassifyDeviceRole(role, &verdict);
  if (verdict.confidence < 0 || verdict.confidence > 85) abort();

  const size_t units = Utf16Length(banner);
  const std::string clipped = ClipUtf16Units(banner, 64);
  if (Utf16Length(clipped) > 64 || (units <= 64 && clipped != banner)) abort();
  const std::string collapsed = CollapseWhitespace(banner);
  if (!collapsed.empty() && (collapsed.front() == ' ' || collapsed.back() == ' ')) abort();
  return 0;
}
