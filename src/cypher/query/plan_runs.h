// What the drivers ran, kept for tests (nothing in the system reads it): the
// number of plans each engine has answered in this process and, while a
// PlanWatch lives on the calling thread, the explain text of each plan a
// driver ran there. A test can so tell which engine answered a statement and
// compare the tree that ran with the one explain prints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cypher/plan/plan_op.h"

namespace kavrodb::query {

enum class Engine { ColumnBatch, RowPipeline };

// Called by a driver once `engine` has answered with `plan`: counts it, and
// renders it for the thread's watch when there is one.
void note_plan_run(Engine engine, const plan::PlanOp& plan);

// The plans `engine` has answered in this process (only grows).
std::uint64_t plans_run(Engine engine);

// Collects the plans run on the calling thread while it lives; a nested
// watch collects instead of the outer one until it ends. Not movable.
class PlanWatch {
 public:
  struct Run {
    Engine engine;
    std::string plan;  // explain's text of the tree that ran
  };
  PlanWatch();
  ~PlanWatch();
  PlanWatch(const PlanWatch&) = delete;
  PlanWatch& operator=(const PlanWatch&) = delete;
  const std::vector<Run>& runs() const { return runs_; }

 private:
  friend void note_plan_run(Engine engine, const plan::PlanOp& plan);
  PlanWatch* outer_;
  std::vector<Run> runs_;
};

}  // namespace kavrodb::query
