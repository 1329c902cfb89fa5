// Reading a raw HTTP/1.x response: the status code, where the body starts,
// one header's value, and the body with its chunked transfer coding removed.
// Pure functions over outside bytes; not the reader of the bytes.
#pragma once

#include <string>

// Offset just past the first CR LF CR LF; -1 when none, data null or length < 4.
int HttpHeaderEnd(const char* data, int length);

// The three-digit code of the status line; -1 when there is none.
int HttpStatusCode(const char* data, int length);

// The value of the first header line (status line included) that begins with
// name + ':' in any letter case, leading blanks and tabs removed; true when
// it is not empty. Only the header block is searched.
bool ResponseHeaderValue(const std::string& response, const std::string& name, std::string* value);

// Decodes a chunked body into *out (emptied first). True when the final
// zero-size chunk was reached; on a cut or malformed body *out keeps the
// chunks decoded before the fault and the result is false.
bool DecodeChunkedBody(const char* data, size_t length, std::string* out);

// The body of a response: the bytes after the header block (the whole
// response when it has none), decoded when the headers declare the chunked
// transfer coding.
std::string HttpBodyText(const std::string& response);
