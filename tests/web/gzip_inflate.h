// The tests' reader of the console's gzip answers: a gzip stream inflated
// back to its bytes.
#pragma once

#include <zlib.h>

#include <cstring>
#include <string>

// The bytes of the gzip stream; a text saying so when it is not one.
inline std::string Inflate(const std::string& packed) {
  z_stream z;
  memset(&z, 0, sizeof z);
  if (inflateInit2(&z, 15 + 16) != Z_OK) return "inflateInit2 failed";
  std::string out;
  char chunk[65536];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - z.avail_out);
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : "inflate failed: " + std::to_string(rc);
}
