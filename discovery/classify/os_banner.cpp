// Banner rules for OS family, version and platform.
#include "discovery/classify/os_banner.h"

#include <cctype>
#include <cstring>

#include "discovery/classify/classify_text.h"

namespace {

struct family_rule_t {
  const char* patterns[4];
  const char* family;
};

const family_rule_t kFamilies[] = {
    {{"ios-xe", "iosxe", "cat9k_iosxe", nullptr}, "IOS-XE"},
    {{"nx-os", nullptr}, "NX-OS"},
    {{"ios software", "ios (tm)", "ios(tm)", nullptr}, "IOS"},
    {{"junos", nullptr}, "JUNOS"},
    {{"arubaos", "aruba os", nullptr}, "ArubaOS"},
    {{"routeros", nullptr}, "RouterOS"},
    {{"fortios", "fortigate", nullptr}, "FortiOS"},
    {{"windows", nullptr}, "Windows"},
    {{"linux", nullptr}, "Linux"},
    {{"freebsd", nullptr}, "FreeBSD"},
    {{"vxworks", nullptr}, "VxWorks"},
};

bool IsSpace(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// The Linux kernel banner "Linux <host> <release> ...": the release when it holds a '.'.
std::string LinuxRelease(const std::string& banner, const std::string& lower) {
  size_t p = 0;
  if (!BannerContains(lower, "linux", &p)) return std::string();
  p += 5;
  while (p < banner.size() && IsSpace(banner[p])) ++p;
  while (p < banner.size() && !IsSpace(banner[p])) ++p;
  while (p < banner.size() && IsSpace(banner[p])) ++p;
  const size_t start = p;
  while (p < banner.size() && !IsSpace(banner[p])) ++p;
  std::string word = banner.substr(start, p - start);
  return word.find('.') != std::string::npos ? word : std::string();
}

}  // namespace

bool BannerContains(const std::string& lowerBanner, const char* pattern, size_t* pos) {
  const size_t at = lowerBanner.find(ToLowerCopy(pattern));
  if (at == std::string::npos) return false;
  if (pos) *pos = at;
  return true;
}

void BannerTextAfter(std::string* out, const std::string& banner, const std::string& lowerBanner,
                     const char* pattern, const char* delimiters) {
  out->clear();
  size_t at = 0;
  if (!BannerContains(lowerBanner, pattern, &at)) return;
  size_t p = at + strlen(pattern);
  while (p < banner.size() && IsSpace(banner[p])) ++p;
  size_t end = p;
  while (end < banner.size() && !strchr(delimiters, banner[end])) ++end;
  *out = TrimWhitespace(std::string_view(banner).substr(p, end - p));
}

void CutAtDash(std::string* out, const std::string& text) {
  const size_t dash = text.find('-');
  *out = TrimWhitespace(std::string_view(text).substr(0, dash));
}

void OsFamilyFromBanner(const std::string& input, banner_facts_t* out) {
  banner_facts_t f;
  const std::string banner = TrimWhitespace(input);
  const std::string lower = ToLowerCopy(banner);
  if (banner.empty() || BannerContains(lower, "upnp/")) {
    *out = f;
    return;
  }
  for (const family_rule_t& rule : kFamilies) {
    bool hit = false;
    for (const char* const* p = rule.patterns; *p && !hit; ++p) hit = BannerContains(lower, *p);
    if (hit) {
      f.family = rule.family;
      break;
    }
  }
  BannerTextAfter(&f.version, banner, lower, "version ", " ,;");
  if (f.version.empty()) BannerTextAfter(&f.version, banner, lower, "junos ", " ,;");
  if (f.version.empty() && f.family == "Linux") f.version = LinuxRelease(banner, lower);
  if (f.version.size() >= 2 && (f.version[0] == 'v' || f.version[0] == 'V') &&
      isdigit(static_cast<unsigned char>(f.version[1])))
    f.version.erase(0, 1);

  BannerTextAfter(&f.platform, banner, lower, "pid:", ",;");
  size_t sw = 0;
  if (f.platform.empty() && BannerContains(lower, "software (", &sw)) {
    const size_t open = sw + strlen("software ");
    const size_t close = banner.find(')', open + 1);
    std::string inner = TrimWhitespace(
        std::string_view(banner).substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1));
    std::string cut;
    CutAtDash(&cut, inner);
    const std::string low = ToLowerCopy(cut);
    if (low != "cat9k" && low.find("iosxe") == std::string::npos) f.platform = cut;
  }
  if (f.platform.empty() && (BannerContains(lower, "procurve") || BannerContains(lower, "aruba")))
    BannerTextAfter(&f.platform, banner, lower, "switch ", ",;");
  if (f.platform.empty() && BannerContains(lower, "juniper"))
    BannerTextAfter(&f.platform, banner, lower, "inc. ", " ,;");
  *out = f;
}

void OsTextFromBanner(std::string* out, const std::string& input) {
  banner_facts_t f;
  OsFamilyFromBanner(input, &f);
  if (!f.platform.empty()) {
    *out = f.platform;
    return;
  }
  out->clear();
  const std::string banner = TrimWhitespace(input);
  if (banner.empty() || BannerContains(ToLowerCopy(banner), "upnp/")) return;
  const size_t cut = banner.find_first_of(",;");
  std::string first = TrimWhitespace(std::string_view(banner).substr(0, cut));
  if (first.size() > 96) first.resize(96);
  *out = first;
}
