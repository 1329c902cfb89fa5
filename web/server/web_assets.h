// Lookup of the console's embedded web assets: by name (any case), with the
// version marker "{{V}}" of pages, scripts and styles expanded to the asset
// set's version, the ETag of each asset, the gzip form of the text assets
// (made once), and the count for the start-up line.
// Also answers which URIs name an embedded asset, for the request gate.
// Not here: which controller serves which asset, or page contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "service/hash/fnv1a.h"

struct nv_webasset_t;

std::string Hex16(uint64_t value);
std::string WebAssetKey(const char* name);

// A set of assets over a table sorted by name. The expanded copies, ETags
// and the version are made once, at the first use of any of them, and read
// without a lock afterwards. The program has one over the compiled table;
// tests build their own.
class CWebAssetStore {
 public:
  CWebAssetStore(const nv_webasset_t* table, size_t count) : table_(table), count_(count) {}
  CWebAssetStore(const CWebAssetStore&) = delete;
  CWebAssetStore& operator=(const CWebAssetStore&) = delete;

  static CWebAssetStore& Program();

  bool Find(const char* name, const unsigned char** data, size_t* size) const;
  bool Get(const char* name, const unsigned char** data, size_t* size);
  bool Text(const char* name, std::string* out);
  std::string Etag(const char* name);  // empty when there is no such asset
  // The gzip form of a text asset over 1 KiB (after marker expansion), and
  // its tag (the plain tag's digits and "-gz"); false or empty for others.
  bool Gzip(const char* name, const unsigned char** data, size_t* size);
  std::string GzipEtag(const char* name);
  std::string Version();
  size_t Count() const { return count_; }
  // True when the URI is "/" followed by an asset's name in lower case,
  // exactly as the console links it.
  bool IsAssetUri(const char* uri) const;

 private:
  // Position of the asset in the table, or -1.
  long IndexOf(const char* name) const;
  void Fill();

  const nv_webasset_t* table_;
  size_t count_;
  std::once_flag filled_;
  std::vector<std::string> expanded_;  // per asset: its bytes with markers expanded, or empty
  std::vector<bool> isExpanded_;
  std::vector<std::string> etags_;
  std::vector<std::string> gzip_;  // per asset: its gzip form, or empty
  std::string version_;
};

// The program's embedded assets.
bool WebAssetFind(const char* name, const unsigned char** data, size_t* size);
bool WebAssetGet(const char* name, const unsigned char** data, size_t* size);
bool WebAssetText(const char* name, std::string* out);
std::string WebAssetEtag(const char* name);
bool WebAssetGzip(const char* name, const unsigned char** data, size_t* size);
std::string WebAssetGzipEtag(const char* name);
std::string WebAssetsVersion();
int CountWebAssets();
bool WebAssetIsEmbeddedUri(const char* uri);
