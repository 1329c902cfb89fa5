// norvand-mibcompile: compiles the MIB files under one folder into a MIB
// store, without a shipped store to take known names from. The build writes
// mibdefault.db beside norvand with it from the Debian MIB set.
//   norvand-mibcompile <source folder> <store file>
#include <cstdio>
#include <filesystem>

#include "mibs/compile/mib_compiler.h"
#include "mibs/store/mib_store.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <source folder> <store file>\n", argv[0]);
    return 2;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(argv[1], ec)) {
    std::fprintf(stderr, "[mibs] %s is not a folder\n", argv[1]);
    return 1;
  }
  MibCompileStats stats;
  if (CompileMibStore(argv[2], argv[1], nullptr, &stats) < 0) {
    std::fprintf(stderr, "[mibs] %s could not be compiled from %s\n", argv[2], argv[1]);
    return 1;
  }
  std::printf("[mibs] %s: %d names resolved, %d unresolved\n", argv[2], stats.resolved, stats.unresolved);
  return 0;
}
