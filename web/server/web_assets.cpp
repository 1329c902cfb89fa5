// The embedded asset store: table lookup, marker expansion, ETags and the
// asset set's version, made once for the process's life.
#include "web/server/web_assets.h"

#include <cstring>

#include "web/server/gzip_answer.h"
#include "webassets/web_asset_table.h"

namespace {

constexpr uint64_t kFnvOffset = kFnv1a64Offset;
constexpr char kMarker[] = "{{V}}";

bool EndsWith(const std::string& s, const char* suffix, size_t minLen) {
  size_t n = strlen(suffix);
  return s.size() >= minLen && s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

}  // namespace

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

long CWebAssetStore::IndexOf(const char* name) const {
  if (!name) return -1;
  const std::string key = WebAssetKey(name);
  size_t lo = 0, hi = count_;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    int c = strcmp(key.c_str(), table_[mid].name);
    if (c == 0) return table_[mid].size == 0 ? -1 : static_cast<long>(mid);
    if (c < 0) hi = mid;
    else lo = mid + 1;
  }
  return -1;
}

bool CWebAssetStore::Find(const char* name, const unsigned char** data, size_t* size) const {
  if (!name || !data || !size) return false;
  const long i = IndexOf(name);
  if (i < 0) return false;
  *data = table_[i].data;
  *size = table_[i].size;
  return true;
}

void CWebAssetStore::Fill() {
  std::call_once(filled_, [this] {
    uint64_t h = kFnvOffset;
    for (size_t i = 0; i < count_; ++i) {
      h = Fnv1a64(table_[i].name, strlen(table_[i].name), h);
      h = Fnv1a64(table_[i].data, table_[i].size, h);
    }
    version_ = Hex16(h).substr(4);
    expanded_.assign(count_, std::string());
    isExpanded_.assign(count_, false);
    etags_.assign(count_, std::string());
    gzip_.assign(count_, std::string());
    for (size_t i = 0; i < count_; ++i) {
      const std::string key = table_[i].name;
      etags_[i] = "\"" + Hex16(Fnv1a64(table_[i].data, table_[i].size, kFnvOffset)) + "\"";
      const bool text = EndsWith(key, ".HTML", 6) || EndsWith(key, ".JS", 4) || EndsWith(key, ".CSS", 5);
      if (text) {
        std::string bytes(reinterpret_cast<const char*>(table_[i].data), table_[i].size);
        if (bytes.find(kMarker) != std::string::npos) {
          for (size_t at = bytes.find(kMarker); at != std::string::npos;
               at = bytes.find(kMarker, at + version_.size())) {
            bytes.replace(at, sizeof(kMarker) - 1, version_);
          }
          expanded_[i] = std::move(bytes);
          isExpanded_[i] = true;
        }
      }
      if (text || EndsWith(key, ".TXT", 5)) {
        const std::string& plain = isExpanded_[i] ? expanded_[i]
                                                  : std::string(reinterpret_cast<const char*>(table_[i].data),
                                                                table_[i].size);
        std::string packed;
        if (plain.size() > kGzipMinBytes && GzipCompress(plain.data(), plain.size(), &packed) &&
            packed.size() < plain.size()) {
          gzip_[i] = std::move(packed);
        }
      }
    }
  });
}

bool CWebAssetStore::Get(const char* name, const unsigned char** data, size_t* size) {
  if (!name || !data || !size) return false;
  const long i = IndexOf(name);
  if (i < 0) return false;
  Fill();
  if (isExpanded_[static_cast<size_t>(i)]) {
    const std::string& bytes = expanded_[static_cast<size_t>(i)];
    *data = reinterpret_cast<const unsigned char*>(bytes.data());
    *size = bytes.size();
  } else {
    *data = table_[i].data;
    *size = table_[i].size;
  }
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
  const long i = IndexOf(name);
  if (i < 0) return std::string();
  Fill();
  return etags_[static_cast<size_t>(i)];
}

bool CWebAssetStore::Gzip(const char* name, const unsigned char** data, size_t* size) {
  if (!data || !size) return false;
  const long i = IndexOf(name);
  if (i < 0) return false;
  Fill();
  const std::string& packed = gzip_[static_cast<size_t>(i)];
  if (packed.empty()) return false;
  *data = reinterpret_cast<const unsigned char*>(packed.data());
  *size = packed.size();
  return true;
}

std::string CWebAssetStore::GzipEtag(const char* name) {
  const long i = IndexOf(name);
  if (i < 0) return std::string();
  Fill();
  if (gzip_[static_cast<size_t>(i)].empty()) return std::string();
  const std::string& plain = etags_[static_cast<size_t>(i)];
  return plain.substr(0, plain.size() - 1) + "-gz\"";
}

std::string CWebAssetStore::Version() {
  Fill();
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
bool WebAssetGzip(const char* name, const unsigned char** data, size_t* size) {
  return CWebAssetStore::Program().Gzip(name, data, size);
}
std::string WebAssetGzipEtag(const char* name) { return CWebAssetStore::Program().GzipEtag(name); }
std::string WebAssetsVersion() { return CWebAssetStore::Program().Version(); }
int CountWebAssets() { return static_cast<int>(CWebAssetStore::Program().Count()); }
bool WebAssetIsEmbeddedUri(const char* uri) { return CWebAssetStore::Program().IsAssetUri(uri); }
