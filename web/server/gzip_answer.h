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
// Answers from this size on are compressed at zlib's fastest level, as they
// are sent: a devices page of 10,000 devices (10 MB of HTML) takes a
// quarter of level 6's time for a fifth more bytes, and every open page
// polls a status feed of a megabyte. What is compressed once (the embedded
// assets) keeps level 6.
constexpr size_t kGzipFastFromBytes = 256 * 1024;

// True when Accept-Encoding lists gzip (or "*") without q=0.
bool AcceptEncodingHasGzip(const char* header);
bool WebAcceptsGzip(const CWebRequest* request);
// True for the text types that are compressed.
bool GzipWorthType(const char* contentType);
// The gzip stream of the bytes at zlib's level (1-9); false when zlib fails.
bool GzipCompress(const char* data, size_t size, std::string* out, int level = 6);
// The level an answer of size bytes is compressed at as it is sent.
int GzipAnswerLevel(size_t size);
