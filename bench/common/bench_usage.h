// How every benchmark program answers --help: its own usage (what it
// measures, its arguments and the environment it reads), then, for the
// programs run by the Google Benchmark library, the library's options; and
// nothing measured, made or started before the answer.
#pragma once

// benchmark::Initialize with a --help that prints usage and the library's
// options and exits 0. Call it first in main.
void BenchInitialize(int* argc, char** argv, const char* usage);

// For programs that print their own figures: true, after printing usage on
// standard output, when an argument is --help or -h.
bool BenchHelpAsked(int argc, char** argv, const char* usage);

// main of a program whose benchmarks the library runs, answering --help
// with usage.
#define NV_BENCH_MAIN(usage)                                                \
  int main(int argc, char** argv) {                                         \
    BenchInitialize(&argc, argv, usage);                                    \
    if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;     \
    ::benchmark::RunSpecifiedBenchmarks();                                  \
    ::benchmark::Shutdown();                                                \
    return 0;                                                               \
  }                                                                         \
  int main(int, char**)
