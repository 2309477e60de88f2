// PlanOp: the physical operator tree that the optimiser rewrites, the
// executors run and explain prints. 24 operator kinds: the fourteen of the
// logical plan and ten that only rewrite passes create. A tree is a value: it
// owns its inputs, copies are deep, and it holds no reference to the store,
// the graph handle or the query.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cypher/plan/logical_plan.h"
#include "cypher/plan/operators.h"

namespace kavrodb::plan {

struct PlanOp;

// The node whose id equals `id_value`, when it exists and carries `label`.
struct NodeByIdSeek {
  std::string variable;
  std::optional<std::string> label;
  Expr id_value;
  friend bool operator==(const NodeByIdSeek&, const NodeByIdSeek&) = default;
};

// Nodes of `label` whose `property` equals `value`, through the property index.
struct NodeIndexScan {
  std::string variable;
  std::string label;
  std::string property;
  Expr value;
  friend bool operator==(const NodeIndexScan&, const NodeIndexScan&) = default;
};

// Per input row, the nodes (of `label` when given) whose `property` (or id,
// when `property` is absent) equals `key` evaluated in that row.
struct CorrelatedIndexSeek {
  Box<PlanOp> input;
  std::string variable;
  std::optional<std::string> label;
  std::optional<std::string> property;
  Expr key;
  friend bool operator==(const CorrelatedIndexSeek&, const CorrelatedIndexSeek&) = default;
};

// Nodes of `label` whose `property` lies between the bounds (absent: open).
struct NodeRangeScan {
  std::string variable;
  std::string label;
  std::string property;
  std::optional<Expr> lo;
  bool lo_inclusive = false;
  std::optional<Expr> hi;
  bool hi_inclusive = false;
  friend bool operator==(const NodeRangeScan&, const NodeRangeScan&) = default;
};

// Per input row binding both ends, one row per closing relationship between
// them, bound to `closing_rel_var`.
struct MultiwayJoin {
  Box<PlanOp> input;
  std::string closing_src_var;
  std::string closing_dst_var;
  std::optional<std::string> closing_rel_type;
  std::string closing_rel_var;
  bool closing_is_incoming = false;
  bool closing_is_undirected = false;
  std::vector<std::string> closing_unique_rels;
  friend bool operator==(const MultiwayJoin&, const MultiwayJoin&) = default;
};

// A single-hop expansion fused with the closing check of a MultiwayJoin.
struct ExpandIntersect {
  Box<PlanOp> input;
  std::string src_var;
  std::string rel_var;
  std::string dst_var;
  std::optional<std::string> rel_type;
  bool is_incoming = false;
  std::vector<std::string> unique_rels;
  std::string closing_dst_var;
  std::optional<std::string> closing_rel_type;
  std::string closing_rel_var;
  bool closing_is_incoming = false;
  std::vector<std::string> closing_unique_rels;
  friend bool operator==(const ExpandIntersect&, const ExpandIntersect&) = default;
};

// One row binding `output` to the number of triangles of the pattern.
struct TriangleCount {
  std::array<std::optional<std::string>, 3> rel_types;
  std::array<std::optional<std::string>, 3> labels;
  std::string output;
  friend bool operator==(const TriangleCount&, const TriangleCount&) = default;
};

// One row binding `output` to the number of paths of the pattern.
struct PathCount {
  std::vector<std::optional<std::string>> rel_types;
  std::vector<std::optional<std::string>> labels;
  std::vector<std::vector<VertexPred>> vertex_filters;
  std::string output;
  friend bool operator==(const PathCount&, const PathCount&) = default;
};

// One row per group vertex with its count of qualifying neighbours.
// `counted_leaf` (empty when absent) is a scan the operator owns.
struct GroupedDegree {
  std::optional<std::string> rel_type;
  bool group_is_dst = false;
  std::optional<std::string> group_label;
  std::optional<std::string> counted_label;
  std::optional<std::string> counted_nonnull_prop;
  std::vector<VertexPred> counted_filters;
  Box<PlanOp> counted_leaf;
  std::string group_var;
  std::vector<ProjectItem> group_by;
  std::string output;
  std::optional<CountWindow> count_window;
  friend bool operator==(const GroupedDegree&, const GroupedDegree&) = default;
};

// The `k` nodes nearest to `query` (of `label`, matching `prop_filters`).
struct VectorTopK {
  std::string variable;
  std::optional<std::string> label;
  Expr query;
  std::uint64_t k = 0;
  std::vector<PropEntry> prop_filters;
  friend bool operator==(const VectorTopK&, const VectorTopK&) = default;
};

// Receives the names a tree's rows carry, in the order the rows acquire them
// (the executor's row schema implements it through `PlanOp::bound_variables`).
class VariableSink {
 public:
  // Adds `name` unless already present.
  virtual void add_variable(std::string_view name) = 0;
  // Adds the variables of a written pattern (CREATE / MERGE).
  virtual void add_pattern_variables(const syntax::Pattern& pattern) = 0;

 protected:
  ~VariableSink() = default;
};

struct PlanOp {
  using SingleRow = ops::SingleRow<PlanOp>;
  using Unwind = ops::Unwind<PlanOp>;
  using LabelScan = ops::LabelScan<PlanOp>;
  using NodeByIdSeek = plan::NodeByIdSeek;
  using NodeIndexScan = plan::NodeIndexScan;
  using CorrelatedIndexSeek = plan::CorrelatedIndexSeek;
  using NodeRangeScan = plan::NodeRangeScan;
  using Expand = ops::Expand<PlanOp>;
  using Filter = ops::Filter<PlanOp>;
  using Project = ops::Project<PlanOp>;
  using HashJoin = ops::HashJoin<PlanOp>;
  using Aggregate = ops::Aggregate<PlanOp>;
  using Sort = ops::Sort<PlanOp>;
  using Limit = ops::Limit<PlanOp>;
  using OptionalMatch = ops::OptionalMatch<PlanOp>;
  using Distinct = ops::Distinct<PlanOp>;
  using WritePart = ops::WritePart<PlanOp>;
  using ProcedureCall = ops::ProcedureCall<PlanOp>;
  using MultiwayJoin = plan::MultiwayJoin;
  using ExpandIntersect = plan::ExpandIntersect;
  using TriangleCount = plan::TriangleCount;
  using PathCount = plan::PathCount;
  using GroupedDegree = plan::GroupedDegree;
  using VectorTopK = plan::VectorTopK;
  using Apply = ops::Apply<PlanOp>;

  // Variant order of the physical tree (Limit before OptionalMatch and
  // Distinct), which printing and matching follow.
  using Node = std::variant<SingleRow, Unwind, LabelScan, NodeByIdSeek, NodeIndexScan,
                            CorrelatedIndexSeek, NodeRangeScan, Expand, Filter, Project, HashJoin,
                            Aggregate, Sort, Limit, OptionalMatch, Distinct, WritePart,
                            ProcedureCall, MultiwayJoin, ExpandIntersect, TriangleCount, PathCount,
                            GroupedDegree, VectorTopK, Apply>;
  Node node;

  PlanOp() = default;  // SingleRow
  template <typename T>
    requires syntax::is_variant_alternative<std::decay_t<T>, Node>::value
  PlanOp(T&& n) : node(std::forward<T>(n)) {}

  template <typename T> bool is() const { return std::holds_alternative<T>(node); }
  template <typename T> T& as() { return std::get<T>(node); }
  template <typename T> const T& as() const { return std::get<T>(node); }
  template <typename T> T* get_if() { return std::get_if<T>(&node); }
  template <typename T> const T* get_if() const { return std::get_if<T>(&node); }

  // The logical plan in the physical type: same operators, fields and
  // values. The logical plan is only read. Never fails.
  static PlanOp from_logical(const LogicalPlan& plan);

  // Whether the tree holds a WritePart (through joins, optional matches and
  // every one-input operator).
  bool contains_write_part() const;

  // Adds every name the tree's rows carry to `sink`: inputs first, then the
  // operator's own names (see the per-operator rules in plan_op.cc).
  void bound_variables(VariableSink& sink) const;

  // The same for any schema type with add_variable(std::string_view) and
  // add_pattern_variables(const syntax::Pattern&).
  template <class Schema>
    requires(!std::is_base_of_v<VariableSink, Schema>)
  void bound_variables(Schema& schema) const {
    struct Adapter final : VariableSink {
      Schema& s;
      explicit Adapter(Schema& s) : s(s) {}
      void add_variable(std::string_view name) override { s.add_variable(name); }
      void add_pattern_variables(const syntax::Pattern& p) override { s.add_pattern_variables(p); }
    } adapter(schema);
    bound_variables(static_cast<VariableSink&>(adapter));
  }

  friend bool operator==(const PlanOp&, const PlanOp&) = default;
};

}  // namespace kavrodb::plan
