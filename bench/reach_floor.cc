// The floor of question (r) of query_bench.py: nodes reachable from one start
// over one or more relationships, by a breadth-first search over adjacency
// lists held in memory. Nothing of the engine is linked.
//
//   reach_floor EDGES START REPEAT
//
// EDGES is a text file: the node count on the first line, then one line
// "source target" per relationship (dense node numbers). The file is read and
// the adjacency built before the clocks start. Prints one JSON line
// {"reached": n, "wall": s, "cpu": s}: the median of REPEAT timed runs (one
// thread).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench_common.h"

namespace {

// Adjacency in compressed rows: the targets of node v are
// targets[first[v] .. first[v + 1]).
struct Adjacency {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> targets;
};

Adjacency read_edges(const char* path) {
  std::ifstream in(path);
  if (!in) bench::fail(std::string("cannot read ") + path);
  std::size_t n = 0;
  if (!(in >> n)) bench::fail("no node count");
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  std::uint64_t s = 0, t = 0;
  while (in >> s >> t) {
    if (s >= n || t >= n) bench::fail("node number out of range");
    edges.emplace_back(static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(t));
  }
  Adjacency a;
  a.first.assign(n + 1, 0);
  for (const auto& [from, to] : edges) ++a.first[from + 1];
  for (std::size_t v = 0; v < n; ++v) a.first[v + 1] += a.first[v];
  a.targets.resize(edges.size());
  std::vector<std::uint32_t> next(a.first.begin(), a.first.end() - 1);
  for (const auto& [from, to] : edges) a.targets[next[from]++] = to;
  return a;
}

std::uint64_t reachable(const Adjacency& a, std::uint32_t start) {
  std::vector<char> seen(a.first.size() - 1, 0);
  std::vector<std::uint32_t> queue{start};
  std::uint64_t count = 0;
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const std::uint32_t v = queue[head];
    for (std::uint32_t i = a.first[v]; i < a.first[v + 1]; ++i) {
      const std::uint32_t m = a.targets[i];
      if (!seen[m]) {
        seen[m] = 1;
        ++count;
        queue.push_back(m);
      }
    }
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) bench::fail("usage: reach_floor EDGES START REPEAT");
  const Adjacency adjacency = read_edges(argv[1]);
  const auto start = static_cast<std::uint32_t>(std::stoul(argv[2]));
  if (start + 1 >= adjacency.first.size()) bench::fail("start out of range");
  const int repeat = std::max(1, std::stoi(argv[3]));
  std::uint64_t reached = 0;
  std::vector<bench::Timing> runs;
  for (int i = 0; i < repeat; ++i)
    runs.push_back(bench::measure([&] { reached = reachable(adjacency, start); }));
  std::sort(runs.begin(), runs.end(),
            [](const bench::Timing& a, const bench::Timing& b) { return a.wall < b.wall; });
  const bench::Timing median = runs[runs.size() / 2];
  std::printf("{\"reached\": %llu, \"wall\": %.9f, \"cpu\": %.9f}\n",
              static_cast<unsigned long long>(reached), median.wall, median.cpu);
  return 0;
}
