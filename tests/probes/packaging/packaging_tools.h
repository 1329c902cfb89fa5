// The packaging tests' helpers: a scratch folder per test, files written
// into it, and the independent readers (olefile, gsf, msitools, gcab,
// cabextract) run on them with an outer time limit.
#pragma once

#include <stdlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "service/hash/sha256.h"

namespace packtest {

struct tool_run_t {
  int status = -1;
  std::string output;
};

// Runs command through the shell under a 120 s outer limit; its output and
// standard error together.
inline tool_run_t RunTool(const std::string& command) {
  tool_run_t r;
  FILE* p = popen(("timeout 120 " + command + " 2>&1").c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
  r.status = pclose(p);
  return r;
}

// A scratch folder, removed with the object.
class CScratch {
 public:
  CScratch() {
    char tmpl[] = "/tmp/nv-pack-XXXXXX";
    if (mkdtemp(tmpl)) dir_ = tmpl;
  }
  ~CScratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  CScratch(const CScratch&) = delete;
  CScratch& operator=(const CScratch&) = delete;

  const std::string& Dir() const { return dir_; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return Path(name);
  }

 private:
  std::string dir_;
};

inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string Sha256Hex(const std::string& bytes) {
  uint8_t d[32];
  nv_sha256_ctx_t ctx;
  Sha256Init(&ctx);
  Sha256Update(&ctx, bytes.data(), static_cast<uint32_t>(bytes.size()));
  Sha256Final(&ctx, d);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (uint8_t b : d) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

inline std::string Utf16Hex(const std::u16string& name) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (char16_t u : name) {
    for (unsigned b : {unsigned(u & 0xFF), unsigned(u >> 8)}) {
      out.push_back(hex[b >> 4]);
      out.push_back(hex[b & 15]);
    }
  }
  return out;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

inline uint32_t Le32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}
inline uint16_t Le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}

}  // namespace packtest
