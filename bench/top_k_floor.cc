// The floor of ORDER BY ... LIMIT over one label for column_batch_bench.py:
// the sort key's cells held in memory as plain integers, one pass that keeps
// the k best rows in a bounded heap, then the names of the k winners. Nothing
// of the engine is linked.
//
//   top_k_floor CSV K REPEAT
//
// CSV is the file the benchmark loads with COPY: a header, then rows
// "id,name,age"; row r becomes the r-th node COPY creates, so rows of equal
// age keep row order as the engine's label scan meets them. The order is
// age descending, ties in row order. The file is read before the clocks
// start. Prints one JSON line {"names": [...], "wall": s, "cpu": s}: the
// median of REPEAT timed runs (one thread).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench_common.h"

namespace {

struct People {
  std::vector<std::int64_t> age;  // the key's cells, one per row
  std::vector<std::string> name;
};

People read_people(const char* path) {
  std::ifstream in(path);
  if (!in) bench::fail(std::string("cannot read ") + path);
  People p;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    const auto a = line.find(',');
    const auto b = line.find(',', a + 1);
    if (a == std::string::npos || b == std::string::npos) bench::fail("bad row: " + line);
    p.name.push_back(line.substr(a + 1, b - a - 1));
    p.age.push_back(std::stoll(line.substr(b + 1)));
  }
  return p;
}

// The names of the first k rows by age descending, ties in row order.
std::vector<std::string> top_names(const People& p, std::size_t k) {
  // Heap front: the worst kept row (lowest age, then latest row).
  const auto better = [&](std::size_t a, std::size_t b) {
    return p.age[a] != p.age[b] ? p.age[a] > p.age[b] : a < b;
  };
  std::vector<std::size_t> heap;
  heap.reserve(k);
  for (std::size_t r = 0; r < p.age.size() && k > 0; ++r) {
    if (heap.size() < k) {
      heap.push_back(r);
      std::push_heap(heap.begin(), heap.end(), better);
    } else if (p.age[r] > p.age[heap.front()]) {
      std::pop_heap(heap.begin(), heap.end(), better);
      heap.back() = r;
      std::push_heap(heap.begin(), heap.end(), better);
    }
  }
  std::sort(heap.begin(), heap.end(), better);
  std::vector<std::string> names;
  names.reserve(heap.size());
  for (std::size_t r : heap) names.push_back(p.name[r]);
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) bench::fail("usage: top_k_floor CSV K REPEAT");
  const People people = read_people(argv[1]);
  const std::size_t k = std::stoul(argv[2]);
  const int repeat = std::max(1, std::stoi(argv[3]));
  std::vector<std::string> names;
  std::vector<bench::Timing> runs;
  for (int i = 0; i < repeat; ++i) runs.push_back(bench::measure([&] { names = top_names(people, k); }));
  std::sort(runs.begin(), runs.end(),
            [](const bench::Timing& a, const bench::Timing& b) { return a.wall < b.wall; });
  const bench::Timing median = runs[runs.size() / 2];
  std::printf("{\"names\": [");
  for (std::size_t i = 0; i < names.size(); ++i) std::printf("%s\"%s\"", i ? ", " : "", names[i].c_str());
  std::printf("], \"wall\": %.9f, \"cpu\": %.9f}\n", median.wall, median.cpu);
  return 0;
}
