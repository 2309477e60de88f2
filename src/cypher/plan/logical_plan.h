// LogicalPlan: the direct translation of a query into a tree of fourteen
// operators, built by the logical planner (planner.h) and lowered into the
// physical tree (plan_op.h). It owns its inputs; copies are deep.
#pragma once

#include <utility>
#include <variant>

#include "cypher/plan/operators.h"

namespace kavrodb::plan {

struct LogicalPlan {
  using SingleRow = ops::SingleRow<LogicalPlan>;
  using Unwind = ops::Unwind<LogicalPlan>;
  using LabelScan = ops::LabelScan<LogicalPlan>;
  using Expand = ops::Expand<LogicalPlan>;
  using Filter = ops::Filter<LogicalPlan>;
  using Project = ops::Project<LogicalPlan>;
  using HashJoin = ops::HashJoin<LogicalPlan>;
  using Aggregate = ops::Aggregate<LogicalPlan>;
  using Sort = ops::Sort<LogicalPlan>;
  using Distinct = ops::Distinct<LogicalPlan>;
  using Limit = ops::Limit<LogicalPlan>;
  using OptionalMatch = ops::OptionalMatch<LogicalPlan>;
  using WritePart = ops::WritePart<LogicalPlan>;
  using ProcedureCall = ops::ProcedureCall<LogicalPlan>;
  using Apply = ops::Apply<LogicalPlan>;

  // Variant order of the logical plan (Distinct before Limit).
  using Node = std::variant<SingleRow, Unwind, LabelScan, Expand, Filter, Project, HashJoin,
                            Aggregate, Sort, Distinct, Limit, OptionalMatch, WritePart,
                            ProcedureCall, Apply>;
  Node node;

  LogicalPlan() = default;  // SingleRow
  template <typename T>
    requires syntax::is_variant_alternative<std::decay_t<T>, Node>::value
  LogicalPlan(T&& n) : node(std::forward<T>(n)) {}

  template <typename T> bool is() const { return std::holds_alternative<T>(node); }
  template <typename T> T& as() { return std::get<T>(node); }
  template <typename T> const T& as() const { return std::get<T>(node); }
  template <typename T> const T* get_if() const { return std::get_if<T>(&node); }

  friend bool operator==(const LogicalPlan&, const LogicalPlan&) = default;
};

}  // namespace kavrodb::plan
