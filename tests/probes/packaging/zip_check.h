// The zip readers the package tests hand every archive to: unzip -t,
// zipinfo (unzip -Z) and python's zipfile, each under an outer time limit.
#pragma once

#include <string>

#include "tests/probes/packaging/packaging_tools.h"

namespace packtest {

// python's zipfile: every entry's CRC checked; one line per entry with its
// name, size and Unix mode in octal.
inline tool_run_t PythonZipList(const std::string& path) {
  return RunTool("/usr/bin/python3 -c 'import sys, zipfile\n"
                 "z = zipfile.ZipFile(sys.argv[1])\n"
                 "assert z.testzip() is None\n"
                 "for i in z.infolist(): print(i.filename, i.file_size, oct(i.external_attr >> 16))' " + path);
}

}  // namespace packtest
