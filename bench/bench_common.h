// What every benchmark program shares: wall and CPU clocks, best-of runs,
// failing loudly, order-free checksums and the one line each figure prints.
// Nothing here calls the engine.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <initializer_list>
#include <string_view>
#include <type_traits>

namespace bench {

// Wall seconds and CPU seconds (all threads of the process, user and
// system) of one measured stretch.
struct Timing {
  double wall = 0;
  double cpu = 0;
};

inline double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

// Times one call of `f`. What it returns is destroyed after the clocks stop:
// freeing a result is not part of making it.
template <class F>
Timing measure(F&& f) {
  const double cpu0 = cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  Timing t;
  if constexpr (std::is_void_v<decltype(f())>) {
    f();
    t = {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), cpu_seconds() - cpu0};
  } else {
    auto result = f();
    t = {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), cpu_seconds() - cpu0};
  }
  return t;
}

// The run of least wall time among `runs` calls of `f` (at least one), so that
// one hiccup of a shared machine does not decide.
template <class F>
Timing best_of(int runs, F&& f) {
  Timing best{1e300, 0};
  for (int i = 0; i < std::max(runs, 1); ++i) {
    const Timing t = measure(f);
    if (t.wall < best.wall) best = t;
  }
  return best;
}

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "FAILED: %s\n", what.c_str());
  std::exit(1);
}

// Exits with status 1 when an answer of the engine differs from the baseline's.
template <class A, class B>
void expect_equal(const char* what, const A& engine, const B& baseline) {
  if (!(engine == baseline)) fail(std::string("answers differ: ") + what);
}

// A 64-bit mix of one value; sums of mixes are checksums that do not depend on
// the order in which the items are met.
inline std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}
inline std::uint64_t mix(std::uint64_t a, std::uint64_t b) { return mix(mix(a) ^ b); }
inline std::uint64_t double_bits(double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return bits;
}

// One figure: the engine's and the baseline's wall and CPU seconds on the
// stated thread counts, and the ratios engine / baseline (smaller is better).
inline void report(std::string_view what, const Timing& engine, int engine_threads, const Timing& baseline,
                   int baseline_threads) {
  std::printf(
      "  %-44.*s engine %9.3gs wall %9.3gs cpu (%d thr) | baseline %9.3gs wall %9.3gs cpu (%d thr) | "
      "ratio wall %6.3gx cpu %6.3gx\n",
      static_cast<int>(what.size()), what.data(), engine.wall, engine.cpu, engine_threads, baseline.wall,
      baseline.cpu, baseline_threads, engine.wall / baseline.wall, engine.cpu / baseline.cpu);
}

// Reads "--name=value" for an integer option, else `fallback`.
inline long option(int argc, char** argv, std::string_view name, long fallback) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.size() > name.size() + 3 && arg.substr(0, 2) == "--" && arg.substr(2, name.size()) == name &&
        arg[2 + name.size()] == '=') {
      char* end = nullptr;
      const std::string text(arg.substr(3 + name.size()));
      const long v = std::strtol(text.c_str(), &end, 10);
      if (end == text.c_str() || *end != '\0' || v < 0) fail("bad value for --" + std::string(name));
      return v;
    }
  }
  return fallback;
}

// Fails on an argument that is not "--name=value" for one of `names`.
inline void check_options(int argc, char** argv, std::initializer_list<std::string_view> names) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    bool known = false;
    for (std::string_view name : names)
      known = known || (arg.size() > name.size() + 3 && arg.substr(2, name.size()) == name &&
                        arg.substr(0, 2) == "--" && arg[2 + name.size()] == '=');
    if (!known) {
      std::string usage = "unknown argument " + std::string(arg) + "; options:";
      for (std::string_view name : names) usage += " --" + std::string(name) + "=N";
      fail(usage);
    }
  }
}

}  // namespace bench
