#include "cypher/plan/reachability_rewrite.h"

#include <algorithm>
#include <type_traits>

#include "cypher/plan/optimize.h"
#include "cypher/plan/plan_walk.h"
#include "cypher/plan/variables.h"

namespace kavrodb::plan::optimize {
namespace {

using semantic::NameSet;

void add_reads(const syntax::Expr& e, NameSet& reads) {
  read::expr_free_variables(e, reads);
}

void add_reads(const FilterExpr& f, NameSet& reads) {
  reads.extend(conjunct_variables(Conjunct{f, 0}));
}

void add_names(const std::vector<std::string>& names, NameSet& reads) {
  for (const auto& n : names) reads.insert(n);
}

bool reachability_answers(const PlanOp::Expand& e, const NameSet& reads) {
  if (!e.is_var_length || e.needs_path || e.min_hops > 1) return false;
  // Within an upper bound k the ends are the nodes a walk reaches in k steps
  // or fewer, for a shortest walk repeats no relationship. An undirected
  // path of one hop or more back to its source is another matter: whether
  // a cycle through it fits within k is not told by distances alone.
  if (e.max_hops != kUnbounded && e.min_hops == 1 && e.is_undirected) return false;
  if (reads.contains(e.rel_var)) return false;
  // A relationship list bound before is not one the expansion may replace.
  return !read::output_variables(*e.input).contains(e.rel_var);
}

// `op`'s rows feed a consumer that sees only which rows there are, not how
// often each comes, and that (with everything between) reads `reads`;
// `beyond` is `reads` without what the Filters stacked directly over `op`
// read.
void mark(PlanOp& op, NameSet reads, NameSet beyond) {
  // Every operator but a Filter ends the stack of Filters over its input.
  const auto down = [](PlanOp& input, NameSet r) { mark(input, r, r); };
  std::visit(
      [&](auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, PlanOp::Filter>) {
          add_reads(n.expression, reads);
          mark(*n.input, std::move(reads), std::move(beyond));
        } else if constexpr (std::is_same_v<T, PlanOp::Project>) {
          for (const auto& item : n.items) add_reads(item.expr, reads);
          down(*n.input, std::move(reads));
        } else if constexpr (std::is_same_v<T, PlanOp::Sort>) {
          for (const auto& item : n.items) add_reads(item.expr, reads);
          down(*n.input, std::move(reads));
        } else if constexpr (std::is_same_v<T, PlanOp::Unwind>) {
          add_reads(n.expr, reads);
          down(*n.input, std::move(reads));
        } else if constexpr (std::is_same_v<T, PlanOp::Distinct>) {
          if (n.keys)
            add_names(*n.keys, reads);
          else
            reads.extend(read::output_variables(*n.input));
          down(*n.input, std::move(reads));
        } else if constexpr (std::is_same_v<T, PlanOp::CorrelatedIndexSeek>) {
          add_reads(n.key, reads);
          down(*n.input, std::move(reads));
        } else if constexpr (std::is_same_v<T, PlanOp::HashJoin>) {
          add_names(n.unique_rels, reads);
          // The join matches on the names both sides bind.
          const NameSet right = read::output_variables(*n.right);
          for (const auto& name : read::output_variables(*n.left))
            if (right.contains(name)) reads.insert(name);
          down(*n.left, reads);
          down(*n.right, std::move(reads));
        } else if constexpr (std::is_same_v<T, PlanOp::Expand>) {
          reads.insert(n.src_var);
          reads.insert(n.dst_var);
          add_names(n.unique_rels, reads);
          if (reachability_answers(n, reads)) {
            n.distinct_ends = true;
            // The rows of one input row differ only in the end node: when
            // only the Filters over the expansion read it, one that passes
            // them stands for all.
            n.any_end = !beyond.contains(n.dst_var);
          }
          down(*n.input, std::move(reads));
        }
        // Any other operator counts or orders its rows, or writes per row:
        // below it multiplicity matters.
      },
      op.node);
}

bool only_distinct_aggregates(const PlanOp::Aggregate& a) {
  return std::all_of(a.aggregations.begin(), a.aggregations.end(),
                     [](const AggItem& item) { return item.func.distinct; });
}

}  // namespace

PlanOp distinct_end_expansions(PlanOp plan) {
  rewrite_inputs<AnyOp>(plan, [](PlanOp input) { return distinct_end_expansions(std::move(input)); });
  if (auto* d = plan.get_if<PlanOp::Distinct>()) {
    NameSet reads;
    if (d->keys)
      add_names(*d->keys, reads);
    else
      reads = read::output_variables(*d->input);
    mark(*d->input, reads, reads);
  } else if (auto* a = plan.get_if<PlanOp::Aggregate>(); a && only_distinct_aggregates(*a)) {
    NameSet reads;
    for (const auto& item : a->group_by) add_reads(item.expr, reads);
    for (const auto& item : a->aggregations) add_reads(item.arg, reads);
    mark(*a->input, reads, reads);
  }
  return plan;
}

}  // namespace kavrodb::plan::optimize
