// The console's embedded web assets: pages, scripts, styles, fonts and
// licence texts compiled into the program by the asset embedding step
// (webassets/asset_embed.cpp). The table is sorted ascending by name, byte
// for byte; names are the file names in upper case. Lookup, caching and
// versioning live in web/server/web_assets.h, not here.
#pragma once

#include <cstddef>

struct nv_webasset_t {
  const char* name;
  const unsigned char* data;
  size_t size;
};

extern const nv_webasset_t kWebAssets[];
extern const size_t kWebAssetCount;
