#include "cypher/plan/plan_inputs.h"

#include "value/thread_state.h"

namespace kavrodb::plan {

namespace detail {
// Made on a thread's first plan, never as a thread-local with a destructor
// (see value/thread_state.h).
Noting& noting() { return value::thread_object<Noting>(); }
}  // namespace detail

bool PlanInputs::same_in(const graph::ReadTxn& read) const {
  // Reading again notes nothing, whatever scope is open.
  const detail::ReadingScope quiet(detail::noting().reading);
  for (const auto& check : checks_) {
    if (!check(read)) return false;
  }
  return true;
}

NotePlanInputs::NotePlanInputs(PlanInputs& inputs) : outer_(detail::noting().inputs) {
  detail::noting().inputs = &inputs;
}

NotePlanInputs::~NotePlanInputs() { detail::noting().inputs = outer_; }

}  // namespace kavrodb::plan
