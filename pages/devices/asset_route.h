// The embedded asset route of the console: the shared scripts, style
// sheets, fonts, font licence texts and banner image every page links, the
// sign-in page included, answered from memory with long-lived caching and
// an ETag (304 when the browser's copy is current), gzip-compressed when the
// browser accepts it.
#pragma once

#include <cstddef>
#include <cstdint>

class CWebRequest;

// 1 when the URI names no servable asset (nothing is written), else the
// answer's result.
int HandleAssetRoute(CWebRequest* request);
// Answers the asset name's bytes with its content type: 304 when
// If-None-Match holds its tag, else 200 (0 for the 304).
int SendAssetWithEtag(CWebRequest* request, const unsigned char* data, size_t size, const char* type,
                      const char* name);
