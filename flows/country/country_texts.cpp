// The texts of the country database that need no loaded file: key words,
// the JSON escape and rows fragment, the provider and build-date texts, the
// start-up line and the ASCII folding of country names.
#include <cstdio>

#include "flows/country/country_texts.h"

void CountryDatabaseStatusInit(CountryDatabaseStatus* status) { *status = CountryDatabaseStatus(); }

std::string CountryKeyOf(const CountryResult& r) {
  switch (r.kind) {
    case 1: return r.code;
    case kAddressPrivate: return "private";
    case kAddressLoopback: return "loopback";
    case kAddressLinkLocal: return "link-local";
    case kAddressMulticast: return "multicast";
    case kAddressReserved: return "reserved";
    case -1: return "nodb";
    default: return "unknown";
  }
}

std::string CountryJsonEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

std::string CountryRowsJson(int32_t topN, uint64_t sampleBytes, uint64_t sampleAddrs, int64_t completeBytes,
                            const std::vector<CountryRow>& rows, uint64_t bytesBeyondCap, uint64_t addrsBeyondCap) {
  std::string out = ",\"countries\":{\"topn\":" + std::to_string(topN) + ",\"cap\":5000,\"sample_bytes\":" +
                    std::to_string(sampleBytes) + ",\"sample_addrs\":" + std::to_string(sampleAddrs) +
                    ",\"complete_bytes\":" + (completeBytes < 0 ? std::string("null") : std::to_string(completeBytes)) +
                    ",\"rows\":[";
  bool first = true;
  for (const CountryRow& r : rows) {
    if (!first) out.push_back(',');
    first = false;
    out += "{\"cc\":\"" + CountryJsonEscape(r.key) + "\",\"bytes\":" + std::to_string(r.bytes) +
           ",\"addrs\":" + std::to_string(r.addrs) + "}";
  }
  out += "],\"beyond_cap\":{\"bytes\":" + std::to_string(bytesBeyondCap) + ",\"addrs\":" +
         std::to_string(addrsBeyondCap) + "}}";
  return out;
}

std::string CountryDbStateJsonFor(int state, const CountryDatabaseStatus& status,
                                  const std::vector<std::pair<std::string, std::string>>& names,
                                  const std::string* address) {
  std::string out = ",\"geo\":{\"state\":\"";
  out += state == 1 ? "ok" : state == -1 ? "unusable" : "absent";
  out += "\",\"release\":\"" + (state == 1 ? CountryDbBuildDate(status.build_epoch) : std::string());
  out += "\",\"credit\":\"";
  out += state != 1 ? "none" : CountryDbIsDbIp(status) ? "dbip" : "other";
  out += "\",\"names\":{";
  bool first = true;
  for (const auto& [code, name] : names) {
    if (!first) out.push_back(',');
    first = false;
    out += "\"" + CountryJsonEscape(code) + "\":\"" + CountryJsonEscape(name) + "\"";
  }
  out += "}";
  if (address) out += ",\"addr\":\"" + CountryJsonEscape(*address) + "\"";
  return out + "}";
}

bool CountryDbIsDbIp(const CountryDatabaseStatus& status) {
  std::string text = status.database_type + " " + status.description;
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (text.find("dbip") != std::string::npos || text.find("db-ip") != std::string::npos) return true;
  static const char* const kOthers[] = {"geolite", "geoip", "maxmind", "ip2location", "ipinfo", "ip-location-db",
                                        "ipdata",  "ipapi", "ipgeolocation", "ipregistry"};
  for (const char* other : kOthers) {
    if (text.find(other) != std::string::npos) return false;
  }
  return true;
}

std::string CountryDbBuildDate(int64_t epoch) {
  // Days to a civil date (proleptic Gregorian), with floor division.
  int64_t days = epoch / 86400;
  if (epoch % 86400 < 0) --days;
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day));
  return buf;
}

std::string CountryDatabaseStartLine(const std::string& path, int state, const CountryDatabaseStatus& status,
                                     const std::string& detail) {
  if (state == 1) {
    return "[geoip] country database: " + status.database_type + ", built " + CountryDbBuildDate(status.build_epoch) +
           ", " + std::to_string(status.node_count) + " nodes, IPv" + std::to_string(status.ip_version) + " (" +
           path + ")";
  }
  if (state == -1) {
    return "[geoip] WARNING: the country database dbip-country-lite.mmdb beside norvand could not be used (" + path +
           ": " + detail +
           "): the Flows page and the reports show no countries -- reinstall, or put a good copy there and restart "
           "the service";
  }
  std::string line = "[geoip] WARNING: the country database dbip-country-lite.mmdb was not found beside norvand (" +
                     path +
                     "): the Flows page and the reports show no countries -- reinstall, or put the file there and "
                     "restart the service";
  if (IsDatedCountryFileName(detail)) line += " (a file named " + detail + " is there: rename it to dbip-country-lite.mmdb)";
  return line;
}

bool IsDatedCountryFileName(const std::string& name) {
  static const char kHead[] = "dbip-country-lite-";
  if (name.size() != 30 || name.compare(0, 18, kHead) != 0 || name.compare(25, 5, ".mmdb") != 0 || name[22] != '-')
    return false;
  for (size_t i : {18, 19, 20, 21, 23, 24}) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

namespace {

// U+00C0 to U+00FF and U+0100 to U+017F by their base letter; '?' marks
// the code points of two letters.
const char kLatin1[] = "AAAAAA?CEEEEIIIIDNOOOOOxOUUUUY??aaaaaa?ceeeeiiiidnooooo/ouuuuy?y";
const char kExtendedA[] =
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi??JjKkkLlLlLlLlLlNnNnNnnNnOoOoOo??RrRrRrSsSsSsSsTtTtTtUuUuUu"
    "UuUuUuWwYyYZzZzZzs";

void FoldCodePoint(uint32_t cp, std::string* out) {
  switch (cp) {
    case 0xA0: out->push_back(' '); return;
    case 0x2013:
    case 0x2014: out->push_back('-'); return;
    case 0x2018:
    case 0x2019: out->push_back('\''); return;
    case 0x201C:
    case 0x201D: out->push_back('"'); return;
    case 0x132: *out += "IJ"; return;
    case 0x133: *out += "ij"; return;
    case 0x152: *out += "OE"; return;
    case 0x153: *out += "oe"; return;
    case 0xC6: *out += "AE"; return;
    case 0xE6: *out += "ae"; return;
    case 0xDE: *out += "TH"; return;
    case 0xFE: *out += "th"; return;
    case 0xDF: *out += "ss"; return;
    default: break;
  }
  if (cp >= 0xC0 && cp <= 0xFF) out->push_back(kLatin1[cp - 0xC0]);
  else if (cp >= 0x100 && cp <= 0x17F) out->push_back(kExtendedA[cp - 0x100]);
  else out->push_back('?');
}

}  // namespace

std::string AsciiFoldUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
      ++i;
      continue;
    }
    size_t length = 0;
    uint32_t cp = 0;
    if (c >= 0xC0 && c < 0xE0) {
      length = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c < 0xF0) {
      length = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c < 0xF8) {
      length = 4;
      cp = c & 0x07;
    }
    bool whole = length > 0 && i + length <= n;
    for (size_t k = 1; whole && k < length; ++k) {
      const unsigned char cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) whole = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (!whole) {
      out.push_back('?');
      ++i;
      continue;
    }
    FoldCodePoint(cp, &out);
    i += length;
  }
  return out;
}
