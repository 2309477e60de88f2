// The database write lock: re-entrant, so a thread holding it (for example a
// statement running index or constraint routines) may take it again. Each take
// is counted and each release undoes one.
#pragma once

#include <cstdint>
#include <mutex>

namespace kavrodb::graph {

class WriteLock {
 public:
  void lock() { m_.lock(); }
  void unlock() { m_.unlock(); }
  bool try_lock() { return m_.try_lock(); }

 private:
  std::recursive_mutex m_;
};

}  // namespace kavrodb::graph
