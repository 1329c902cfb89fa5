// gzip compression of the console's text answers: whether the request
// accepts it, which content types are worth it, and the compressor (zlib).
// Answers of HTML, JSON, CSV, JavaScript and CSS over 1 KiB are compressed
// when the browser accepts gzip; the embedded assets are compressed once.
// Not here: where the answers are written (web_request.h).
#pragma once

#include <cstddef>
#include <string>

class CWebRequest;

constexpr size_t kGzipMinBytes = 1024;

// True when Accept-Encoding lists gzip (or "*") without q=0.
bool AcceptEncodingHasGzip(const char* header);
bool WebAcceptsGzip(const CWebRequest* request);
// True for the text types that are compressed.
bool GzipWorthType(const char* contentType);
// The gzip stream of the bytes; false when zlib fails.
bool GzipCompress(const char* data, size_t size, std::string* out);
