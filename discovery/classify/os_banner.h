// Operating-system facts from a device's free-text banner (an SNMP sysDescr
// or a server banner): a platform text, an OS family word and a version,
// read with a fixed list of substring rules, and the short device text made
// from them. Not here: vendor tables (vendor_hints.h) or roles (device_role.h).
#pragma once

#include <string>

struct banner_facts_t {
  std::string platform;
  std::string family;  // "IOS-XE", "NX-OS", "IOS", "JUNOS", ... or empty
  std::string version;
};

void OsFamilyFromBanner(const std::string& banner, banner_facts_t* out);
// The platform text when the rules found one, else the banner's first clause
// (cut at ',' or ';', trimmed, at most 96 bytes); empty for UPnP banners.
void OsTextFromBanner(std::string* out, const std::string& banner);
// Whether the lower-cased pattern occurs in the lower-cased banner; *pos gets
// the first occurrence.
bool BannerContains(const std::string& lowerBanner, const char* pattern, size_t* pos = nullptr);
// The trimmed text after the first occurrence of the pattern, up to one of
// the delimiter characters; empty when the pattern does not occur.
void BannerTextAfter(std::string* out, const std::string& banner, const std::string& lowerBanner,
                     const char* pattern, const char* delimiters);
// The text up to its first '-', trimmed (the whole text trimmed without one).
void CutAtDash(std::string* out, const std::string& text);
