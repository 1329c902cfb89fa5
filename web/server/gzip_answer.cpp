// The gzip writer of the console's answers, over zlib.
#include "web/server/gzip_answer.h"

#include <strings.h>
#include <zlib.h>

#include <cstring>

#include "web/server/web_request.h"

namespace {

bool StartsNoCase(const char* text, const char* prefix) { return strncasecmp(text, prefix, strlen(prefix)) == 0; }

// The q value of one Accept-Encoding item ("gzip;q=0.5"): 1 when absent.
double QualityOf(const char* params, const char* end) {
  for (const char* p = params; p < end; ++p) {
    if ((*p == 'q' || *p == 'Q') && p + 1 < end && p[1] == '=') return atof(p + 2);
  }
  return 1.0;
}

}  // namespace

bool AcceptEncodingHasGzip(const char* header) {
  if (!header) return false;
  for (const char* p = header; *p;) {
    while (*p == ' ' || *p == '\t' || *p == ',') ++p;
    const char* end = p;
    while (*end && *end != ',') ++end;
    const char* name = p;
    const char* nameEnd = name;
    while (nameEnd < end && *nameEnd != ';' && *nameEnd != ' ' && *nameEnd != '\t') ++nameEnd;
    const size_t n = static_cast<size_t>(nameEnd - name);
    const bool gzip = (n == 4 && strncasecmp(name, "gzip", 4) == 0) || (n == 1 && *name == '*');
    if (gzip && QualityOf(nameEnd, end) > 0.0) return true;
    p = end;
  }
  return false;
}

bool WebAcceptsGzip(const CWebRequest* request) {
  return request && AcceptEncodingHasGzip(request->Header("Accept-Encoding"));
}

bool GzipWorthType(const char* contentType) {
  if (!contentType) return false;
  return StartsNoCase(contentType, "text/") || StartsNoCase(contentType, "application/json") ||
         StartsNoCase(contentType, "application/javascript");
}

int GzipAnswerLevel(size_t size) { return size >= kGzipFastFromBytes ? 1 : 6; }

bool GzipCompress(const char* data, size_t size, std::string* out, int level) {
  if (!out) return false;
  z_stream z;
  memset(&z, 0, sizeof z);
  // 15 window bits + 16: a gzip header and trailer around the deflate data.
  if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out->resize(deflateBound(&z, static_cast<uLong>(size)) + 32);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  z.avail_in = static_cast<uInt>(size);
  z.next_out = reinterpret_cast<Bytef*>(out->data());
  z.avail_out = static_cast<uInt>(out->size());
  const int rc = deflate(&z, Z_FINISH);
  const size_t produced = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) {
    out->clear();
    return false;
  }
  out->resize(produced);
  return true;
}
