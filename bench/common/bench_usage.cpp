// The usage answer of --help for every benchmark program.
#include "bench/common/bench_usage.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace {

const char* g_usage = "";

void PrintUsage() {
  fputs(g_usage, stdout);
  if (*g_usage && g_usage[strlen(g_usage) - 1] != '\n') fputc('\n', stdout);
  fputs("\nOptions of the benchmark library:\n", stdout);
  benchmark::PrintDefaultHelp();
}

}  // namespace

void BenchInitialize(int* argc, char** argv, const char* usage) {
  g_usage = usage ? usage : "";
  benchmark::Initialize(argc, argv, PrintUsage);
}

bool BenchHelpAsked(int argc, char** argv, const char* usage) {
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      fputs(usage ? usage : "", stdout);
      if (usage && *usage && usage[strlen(usage) - 1] != '\n') fputc('\n', stdout);
      return true;
    }
  }
  return false;
}
