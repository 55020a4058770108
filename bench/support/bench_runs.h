#pragma once
// How every benchmark program runs its benchmarks, so that a smoke run fails when the path it
// measures breaks: a run that stops with an error (State::SkipWithError) or reports a wrong result
// makes the program exit non-zero, after the usual report (and the figures of every other run).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace bench_support {

// How long a run waits for the path it measures to answer (a page's report, say) before it takes the
// path as broken and stops with an error. A busy machine stretches the answers a lot: with every
// core busy (load average 30 to 40 on 8 cores) a page's report after a log flood took up to 8 s and
// a main page's first paint 4 s, so the limit is well past that; a broken path still fails its
// smoke run within a minute.
inline constexpr std::chrono::seconds kAnswerLimit{60};

// Runs the benchmarks the command line selects (benchmark::Initialize has read it) with the
// reporters it asks for; false when any run stopped with an error or a wrong result, each of
// which is named again on standard error at the end.
[[nodiscard]] bool run_benchmarks();

// The run produced a wrong result (a text that did not arrive, a short page): it stops with `what`
// as its error, its figures are not reported, and the program fails. Called in or after the loop.
void wrong_result(benchmark::State& state, const std::string& what);

// Whether the command line asks for a smoke run (a minimum time below 10 ms, as the bench-smoke
// tests give): a program then makes its runs as small as still takes its path once.
bool smoke_run(int argc, char** argv);

// The whole of a program that needs nothing else (or that registered its benchmarks first): reads the command line (refusing arguments it
// does not know), runs the benchmarks, and returns the exit code: 0, or 1 when a run failed.
int main(int argc, char** argv);

} // namespace bench_support

// In place of BENCHMARK_MAIN(), whose program exits 0 whatever its runs report.
#define VEMTRA_BENCHMARK_MAIN()                                                                             \
    int main(int argc, char** argv) { return bench_support::main(argc, argv); }
