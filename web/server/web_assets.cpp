// The embedded asset store: table lookup, marker expansion, ETags and the
// asset set's version, cached for the process's life.
#include "web/server/web_assets.h"

#include <cstring>

#include "webassets/web_asset_table.h"

namespace {

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr char kMarker[] = "{{V}}";

bool EndsWith(const std::string& s, const char* suffix, size_t minLen) {
  size_t n = strlen(suffix);
  return s.size() >= minLen && s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

}  // namespace

uint64_t Fnv1a64(const void* bytes, size_t length, uint64_t value) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < length; ++i) {
    value ^= p[i];
    value *= 0x100000001b3ull;
  }
  return value;
}

std::string Hex16(uint64_t value) {
  static const char kHex[] = "0123456789abcdef";
  std::string s(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4) s[static_cast<size_t>(i)] = kHex[value & 0xF];
  return s;
}

std::string WebAssetKey(const char* name) {
  std::string key = name ? name : "";
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return key;
}

CWebAssetStore& CWebAssetStore::Program() {
  static CWebAssetStore store(kWebAssets, kWebAssetCount);
  return store;
}

bool CWebAssetStore::Find(const char* name, const unsigned char** data, size_t* size) const {
  if (!name || !data || !size) return false;
  std::string key = WebAssetKey(name);
  size_t lo = 0, hi = count_;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    int c = strcmp(key.c_str(), table_[mid].name);
    if (c == 0) {
      if (table_[mid].size == 0) return false;
      *data = table_[mid].data;
      *size = table_[mid].size;
      return true;
    }
    if (c < 0) hi = mid;
    else lo = mid + 1;
  }
  return false;
}

bool CWebAssetStore::Get(const char* name, const unsigned char** data, size_t* size) {
  if (!name || !data || !size) return false;
  std::string key = WebAssetKey(name);
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = content_.find(key);
    if (it != content_.end()) {
      *data = reinterpret_cast<const unsigned char*>(it->second.data());
      *size = it->second.size();
      return true;
    }
  }
  const unsigned char* raw = nullptr;
  size_t rawSize = 0;
  if (!Find(name, &raw, &rawSize)) return false;
  std::string bytes(reinterpret_cast<const char*>(raw), rawSize);
  if (EndsWith(key, ".HTML", 6) || EndsWith(key, ".JS", 4) || EndsWith(key, ".CSS", 5)) {
    std::string version = Version();
    for (size_t at = bytes.find(kMarker); at != std::string::npos;
         at = bytes.find(kMarker, at + version.size())) {
      bytes.replace(at, sizeof(kMarker) - 1, version);
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  auto it = content_.emplace(key, std::move(bytes)).first;  // a racing first use keeps one copy
  *data = reinterpret_cast<const unsigned char*>(it->second.data());
  *size = it->second.size();
  return true;
}

bool CWebAssetStore::Text(const char* name, std::string* out) {
  const unsigned char* data = nullptr;
  size_t size = 0;
  if (!out || !Get(name, &data, &size)) return false;
  out->assign(reinterpret_cast<const char*>(data), size);
  return true;
}

std::string CWebAssetStore::Etag(const char* name) {
  std::string key = WebAssetKey(name);
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = etags_.find(key);
    if (it != etags_.end()) return it->second;
  }
  const unsigned char* raw = nullptr;
  size_t size = 0;
  if (!Find(name, &raw, &size)) return std::string();
  std::string etag = "\"" + Hex16(Fnv1a64(raw, size, kFnvOffset)) + "\"";
  std::lock_guard<std::mutex> lock(mu_);
  etags_.emplace(key, etag);
  return etag;
}

std::string CWebAssetStore::Version() {
  std::lock_guard<std::mutex> lock(mu_);
  if (version_.empty()) {
    uint64_t h = kFnvOffset;
    for (size_t i = 0; i < count_; ++i) {
      h = Fnv1a64(table_[i].name, strlen(table_[i].name), h);
      h = Fnv1a64(table_[i].data, table_[i].size, h);
    }
    version_ = Hex16(h).substr(4);
  }
  return version_;
}

bool CWebAssetStore::IsAssetUri(const char* uri) const {
  if (!uri || uri[0] != '/') return false;
  std::string rest = uri + 1;
  for (char c : rest) {
    if (c >= 'A' && c <= 'Z') return false;  // the console links assets in lower case
  }
  const unsigned char* data = nullptr;
  size_t size = 0;
  return Find(rest.c_str(), &data, &size);
}

bool WebAssetFind(const char* name, const unsigned char** data, size_t* size) {
  return CWebAssetStore::Program().Find(name, data, size);
}
bool WebAssetGet(const char* name, const unsigned char** data, size_t* size) {
  return CWebAssetStore::Program().Get(name, data, size);
}
bool WebAssetText(const char* name, std::string* out) {
  return CWebAssetStore::Program().Text(name, out);
}
std::string WebAssetEtag(const char* name) { return CWebAssetStore::Program().Etag(name); }
std::string WebAssetsVersion() { return CWebAssetStore::Program().Version(); }
int CountWebAssets() { return static_cast<int>(CWebAssetStore::Program().Count()); }
bool WebAssetIsEmbeddedUri(const char* uri) { return CWebAssetStore::Program().IsAssetUri(uri); }
