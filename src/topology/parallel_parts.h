// Splitting one step of a topology build over a few threads. Every part runs
// on its own thread (the first on the calling thread); a part whose thread
// cannot be started runs on the calling thread. Parts must not throw anything
// but std::bad_alloc, which is rethrown on the calling thread once all parts
// have ended.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace kavrodb::topology {

// Runs body(part) for every part in [0, parts).
template <typename Body>
void for_each_part(std::size_t parts, const Body& body) {
  if (parts <= 1) {
    if (parts == 1) body(std::size_t{0});
    return;
  }
  std::atomic<bool> out_of_memory{false};
  const auto guarded = [&](std::size_t part) {
    try {
      body(part);
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
  };
  {
    std::vector<std::jthread> threads;
    threads.reserve(parts - 1);
    for (std::size_t part = 1; part < parts; ++part) {
      try {
        threads.emplace_back(guarded, part);
      } catch (const std::system_error&) {
        guarded(part);
      }
    }
    guarded(0);
  }
  if (out_of_memory) throw std::bad_alloc();
}

// Runs body(begin, end) over `parts` about equal slices of [0, count).
template <typename Body>
void for_each_slice(std::size_t count, std::size_t parts, const Body& body) {
  parts = std::max<std::size_t>(parts, 1);
  const std::size_t chunk = (count + parts - 1) / parts;
  for_each_part(parts, [&](std::size_t part) {
    const std::size_t begin = std::min(count, part * chunk);
    body(begin, std::min(count, begin + chunk));
  });
}

}  // namespace kavrodb::topology
