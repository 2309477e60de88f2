// Plans walked as expressions are: one place knows an operator's inputs, and
// every pass names the operators it descends into as a set of its own, so a
// pass's reach reads off one line and a new operator is left alone by every
// pass that does not name it.
//
// An operator's inputs are its owned child plans `input`, `left`, `right`
// and `inner`, in that order (the order explain shows them in). The counted
// leaf of a GroupedDegree is a scan the operator owns, not an input. The
// inner plan of an Apply is a scope of its own: it runs once per outer row
// and the optimiser optimises it on its own, so the rewrite passes descend
// into an Apply's outer input only.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

#include "cypher/plan/plan_op.h"

namespace kavrodb::plan {

// Calls `f` with each input box (`Box<Tree>&`, const when `n` is) of the
// operator `n`, in order; with `Scope`, an Apply's inner plan is left out.
// Empty boxes are skipped.
enum class Inputs { All, Scope };
template <Inputs which = Inputs::All, class Op, class F>
void for_each_input_of(Op& n, F&& f) {
  if constexpr (requires { n.input; }) {
    if (n.input) f(n.input);
  }
  if constexpr (requires { n.left; }) {
    if (n.left) f(n.left);
  }
  if constexpr (requires { n.right; }) {
    if (n.right) f(n.right);
  }
  if constexpr (which == Inputs::All && requires { n.inner; }) {
    if (n.inner) f(n.inner);
  }
}

// Calls `f` with each input of `op` (a plan tree: PlanOp or LogicalPlan,
// const or not), in order.
template <Inputs which = Inputs::All, class Tree, class F>
void for_each_input(Tree& op, F&& f) {
  std::visit([&](auto& n) { for_each_input_of<which>(n, [&](auto& box) { f(*box); }); }, op.node);
}

// A named set of operator types: the operators a pass descends into, or
// those a rule treats alike.
template <class... Ops>
struct OpSet {
  template <class T>
  static constexpr bool contains = is_one_of<T, Ops...>;
};

// The operators of any of `Sets`.
template <class... Sets>
struct OpUnion {
  template <class T>
  static constexpr bool contains = (Sets::template contains<T> || ...);
};

// Every operator.
struct AnyOp {
  template <class T>
  static constexpr bool contains = true;
};

// Whether `op`'s operator is in `Set`.
template <class Set>
bool op_in(const PlanOp& op) {
  return std::visit([](const auto& n) { return Set::template contains<std::decay_t<decltype(n)>>; }, op.node);
}

// Replaces every input of `op` in its scope by `pass` of it when `op`'s
// operator is in `Descends`; other operators keep their inputs.
template <class Descends, class Pass>
void rewrite_inputs(PlanOp& op, const Pass& pass) {
  std::visit(
      [&](auto& n) {
        if constexpr (Descends::template contains<std::decay_t<decltype(n)>>) {
          for_each_input_of<Inputs::Scope>(
              n, [&](Box<PlanOp>& box) { box = Box<PlanOp>(pass(std::move(*box))); });
        }
      },
      op.node);
}

// Calls `f` with each input of `op` in its scope when `op`'s operator is in
// `Descends`.
template <class Descends, class F>
void visit_inputs(const PlanOp& op, F&& f) {
  std::visit(
      [&](const auto& n) {
        if constexpr (Descends::template contains<std::decay_t<decltype(n)>>) {
          for_each_input_of<Inputs::Scope>(n, [&](const Box<PlanOp>& box) { f(*box); });
        }
      },
      op.node);
}

// The leaves that bind one node variable (`variable`): scans and seeks.
using NodeLeaves = OpSet<PlanOp::LabelScan, NodeByIdSeek, NodeIndexScan, NodeRangeScan, VectorTopK>;

}  // namespace kavrodb::plan
