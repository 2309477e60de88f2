// The handle's `matrices` part: a reader-writer lock over the optional
// sparse-matrix form of the snapshot (absent until the first full rebuild).
#pragma once

#include <memory>
#include <shared_mutex>

namespace kavrodb::topology {

struct MatrixSet;

struct MatrixSlot {
  std::shared_mutex lock;
  std::shared_ptr<MatrixSet> set;  // guarded by `lock`
};

}  // namespace kavrodb::topology
