// The main of every benchmark program that needs nothing after its runs.

#include "bench/run_benchmarks.h"

int main(int argc, char** argv) { return krvbench::runBenchmarks(argc, argv); }
