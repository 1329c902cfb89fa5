// Running the PDF checkers of the tests (qpdf, pdfinfo, pdftotext,
// pdftoppm) on a PDF held in memory: each writes it to a temporary file
// and captures the tool's output.
#pragma once

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace pdftest {

struct nv_tool_run_t {
  int status = -1;
  std::string output;
};

inline nv_tool_run_t RunTool(const std::string& command) {
  nv_tool_run_t r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
  r.status = pclose(p);
  return r;
}

// A temporary file holding bytes; removed with the object.
class CTempPdf {
 public:
  explicit CTempPdf(const std::string& bytes) {
    char tmpl[] = "/tmp/nv-pdf-XXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    path_ = std::string(tmpl);
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  ~CTempPdf() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    std::filesystem::remove(path_ + "-1.pgm", ec);
    std::filesystem::remove_all(path_ + ".png", ec);
  }
  const std::string& Path() const { return path_; }
  nv_tool_run_t Check() const { return RunTool("qpdf --check '" + path_ + "'"); }
  nv_tool_run_t Info() const { return RunTool("pdfinfo '" + path_ + "'"); }
  nv_tool_run_t Text() const { return RunTool("pdftotext -layout '" + path_ + "' -"); }
  // Renders every page at 72 dpi into a scratch folder; the number of pages rendered.
  int Render() const {
    const std::string dir = path_ + ".png";
    std::filesystem::create_directories(dir);
    const nv_tool_run_t r = RunTool("pdftoppm -r 72 -png '" + path_ + "' '" + dir + "/p'");
    if (r.status != 0) return -1;
    int pages = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) pages += e.path().extension() == ".png";
    return pages;
  }

 private:
  std::string path_;
};

}  // namespace pdftest
