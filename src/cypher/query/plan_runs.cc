/*
 * Counts plans per engine across all threads and records their text for the innermost watch of the
 * calling thread.
 */
#include "cypher/query/plan_runs.h"

#include <array>
#include <atomic>

#include "cypher/plan/explain.h"

namespace kavrodb::query {
namespace {

// Indexed by the Engine value, so a new enumerator needs a larger array.
std::array<std::atomic<std::uint64_t>, 2> answered{};
thread_local PlanWatch* watch = nullptr;

}  // namespace

void note_plan_run(Engine engine, const plan::PlanOp& plan) {
  answered[static_cast<std::size_t>(engine)].fetch_add(1, std::memory_order_relaxed);
  if (watch) watch->runs_.push_back(PlanWatch::Run{engine, plan::explain::render_plan(plan)});
}

std::uint64_t plans_run(Engine engine) {
  return answered[static_cast<std::size_t>(engine)].load(std::memory_order_relaxed);
}

PlanWatch::PlanWatch() : outer_(watch) {
  watch = this;
}

// Watches must end in reverse order of their creation.
PlanWatch::~PlanWatch() {
  watch = outer_;
}

}  // namespace kavrodb::query
