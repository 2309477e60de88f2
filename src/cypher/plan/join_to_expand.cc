// Hash joins whose one input only expands from a scan of the node the other
// input binds become that expansion chain run on the other input's rows.
#include <algorithm>
#include <type_traits>

#include "cypher/plan/access_paths.h"
#include "cypher/plan/plan_walk.h"
#include "cypher/plan/variables.h"

namespace kavrodb::plan::optimize {
namespace {

// The operators the pass descends into, and those a rebuilt chain is made of
// above its scan.
using JoinToExpandDescent = OpSet<PlanOp::Unwind, PlanOp::Expand, PlanOp::Filter, PlanOp::Project,
                                  PlanOp::HashJoin, PlanOp::Aggregate, PlanOp::Sort, PlanOp::Limit,
                                  PlanOp::OptionalMatch, PlanOp::Distinct, PlanOp::WritePart, PlanOp::Apply>;
using ChainOps = OpSet<PlanOp::Filter, PlanOp::Expand>;

struct Chain {
  std::string seed;
  std::optional<std::string> label;
  bool expands = false;
};

std::optional<Chain> chain_of(const PlanOp& candidate) {
  Chain chain;
  for (const PlanOp* op = &candidate;;) {
    if (const auto* f = op->get_if<PlanOp::Filter>()) {
      op = f->input.get();
    } else if (const auto* e = op->get_if<PlanOp::Expand>()) {
      if (e->min_hops != 1 || e->max_hops != 1 || e->needs_path) return std::nullopt;
      chain.expands = true;
      op = e->input.get();
    } else if (const auto* s = op->get_if<PlanOp::LabelScan>()) {
      chain.seed = s->variable;
      chain.label = s->label;
      return chain;
    } else {
      return std::nullopt;
    }
  }
}

// `chain` with its bottom scan replaced by `base` (under a HasLabel filter
// when the scan had a label); every expansion also avoids the relationships
// in `unique_rels` the join checked.
PlanOp rebase_chain(PlanOp chain, PlanOp base, const Chain& info,
                    const std::vector<std::string>& unique_rels) {
  if (chain.is<PlanOp::LabelScan>()) {
    if (!info.label) return base;
    return PlanOp::Filter{Box<PlanOp>(std::move(base)), FilterExpr::has_label(info.seed, *info.label)};
  }
  std::visit(
      [&](auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (ChainOps::contains<T>) {
          if constexpr (std::is_same_v<T, PlanOp::Expand>) {
            for (const auto& r : unique_rels) {
              if (r != n.rel_var &&
                  std::find(n.unique_rels.begin(), n.unique_rels.end(), r) == n.unique_rels.end())
                n.unique_rels.push_back(r);
            }
          }
          n.input = Box<PlanOp>(rebase_chain(std::move(*n.input), std::move(base), info, unique_rels));
        }
      },
      chain.node);
  return chain;
}

// The join as `chain` run on `base`'s rows, or none.
std::optional<PlanOp> join_as_expansion(const PlanOp& base, const PlanOp& chain,
                                        const std::vector<std::string>& unique_rels) {
  auto info = chain_of(chain);
  if (!info) return std::nullopt;
  const semantic::NameSet base_names = read::output_variables(base);
  const semantic::NameSet chain_names = read::output_variables(chain);
  if (!base_names.contains(info->seed)) return std::nullopt;
  std::size_t shared = 0;
  for (const auto& name : chain_names) shared += base_names.contains(name) ? 1 : 0;
  if (shared != 1) return std::nullopt;
  // Without an expansion or a label nothing else would drop a seed the base
  // leaves null (an optional match) or binds to a relationship.
  if (!info->expands && !info->label && !binds_entity(base, info->seed, false)) return std::nullopt;
  return rebase_chain(chain, base, *info, unique_rels);
}

}  // namespace

PlanOp hash_join_to_expand(PlanOp plan) {
  rewrite_inputs<JoinToExpandDescent>(plan, hash_join_to_expand);
  auto* join = plan.get_if<PlanOp::HashJoin>();
  if (!join || join->left->is<PlanOp::OptionalMatch>() || join->right->is<PlanOp::OptionalMatch>())
    return plan;
  if (auto rebuilt = join_as_expansion(*join->left, *join->right, join->unique_rels))
    return std::move(*rebuilt);
  if (auto rebuilt = join_as_expansion(*join->right, *join->left, join->unique_rels))
    return std::move(*rebuilt);
  return plan;
}

}  // namespace kavrodb::plan::optimize
