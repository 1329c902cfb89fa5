// The discovery controller's embedded asset route.
#include "pages/devices/asset_route.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "web/server/gzip_answer.h"
#include "web/server/web_assets.h"
#include "web/server/web_request.h"

namespace {

struct nv_named_asset_t {
  const char* uri;
  const char* type;
};

constexpr nv_named_asset_t kNamedAssets[] = {
    {"/nv-fonts.css", "text/css"},          {"/nv-polyfill.js", "text/javascript"},
    {"/nv-ui.js", "text/javascript"},       {"/nv-tree.js", "text/javascript"},
    {"/nv-map.js", "text/javascript"},      {"/nv-sensors.js", "text/javascript"},
    {"/nv-settings.js", "text/javascript"}, {"/nv-monitor.css", "text/css"},
    {"/nv-dashboard.css", "text/css"},      {"/nv-heat.css", "text/css"},
    {"/nv-dashboard.js", "text/javascript"}, {"/nv-discopts.js", "text/javascript"},
    {"/nv-devices.css", "text/css"},        {"/nv-devices.js", "text/javascript"},
    {"/nv-map.css", "text/css"},            {"/nv-bnr.png", "image/png"},
    {"/favicon.ico", "image/x-icon"},
};

bool EndsWith(const std::string& s, const char* end) {
  const size_t n = strlen(end);
  return s.size() > n && s.compare(s.size() - n, n, end) == 0;
}

// The content type of a font file or licence text; null when refused.
const char* FontType(const std::string& name) {
  if (name.empty() || name.find("..") != std::string::npos) return nullptr;
  for (char c : name) {
    if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return nullptr;
  }
  if (EndsWith(name, ".woff2")) return "font/woff2";
  if (EndsWith(name, ".woff")) return "font/woff";
  if (EndsWith(name, ".txt")) return "text/plain; charset=utf-8";
  return nullptr;
}

}  // namespace

int SendAssetWithEtag(CWebRequest* request, const unsigned char* data, size_t size, const char* type,
                      const char* name) {
  const unsigned char* gz = nullptr;
  size_t gzSize = 0;
  if (WebAcceptsGzip(request) && WebAssetGzip(name, &gz, &gzSize)) {
    const std::string tag = WebAssetGzipEtag(name);
    return request->SendAsset(reinterpret_cast<const char*>(gz), static_cast<int>(gzSize), type, tag.c_str(),
                              "gzip");
  }
  const std::string tag = WebAssetEtag(name);
  return request->SendAsset(reinterpret_cast<const char*>(data), static_cast<int>(size), type, tag.c_str(),
                            nullptr);
}

int HandleAssetRoute(CWebRequest* request) {
  const char* uri = request->Uri();
  const unsigned char* data = nullptr;
  size_t size = 0;
  if (strncmp(uri, "/nv-font-", 9) == 0) {
    const std::string name = uri + 1;
    const char* type = FontType(name);
    if (!type) return 1;
    if (!WebAssetFind(name.c_str(), &data, &size)) {
      printf("Font asset not embedded: %s\n", name.c_str());
      return 1;
    }
    return SendAssetWithEtag(request, data, size, type, name.c_str());
  }
  for (const nv_named_asset_t& a : kNamedAssets) {
    if (strcasecmp(uri, a.uri) != 0) continue;
    if (!WebAssetGet(a.uri + 1, &data, &size)) {
      printf("Web asset not embedded: %s\n", a.uri + 1);
      return 1;
    }
    return SendAssetWithEtag(request, data, size, a.type, a.uri + 1);
  }
  return 1;
}
