// The request texts of the HTTP client: a general request with an optional
// form or JSON body, and the GET of the HTTP collector. Texts only; not the
// exchange that sends them.
#pragma once

#include <string>

// "<method> <path> HTTP/1.1", Host (an IPv6 literal in brackets), the extra
// lines (CR LF separated, no trailing one), a form Content-Type unless the
// extra lines carry one, the Content-Length when there is a body,
// "Connection: close", the body.
void BuildHttpRequestText(const std::string& method, const std::string& host, const std::string& path,
                          const std::string& body, const std::string& extraHeaderLines, std::string* out);

// GET of path ("/" when empty) with the collector's User-Agent and Accept.
void BuildHttpGetRequest(const std::string& host, const std::string& path, std::string* out,
                         const std::string& extraHeaderLines);
